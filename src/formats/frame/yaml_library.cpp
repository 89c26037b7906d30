/*
 * Supplies libyaml's emitter functions as a table of pointers taken from the shared object.
 * bind_yaml pairs the table's fields with exported symbol names, and yaml_library() passes it to
 * support::function_table and keeps the finished table for later callers.
 */
#include "formats/frame/yaml_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::frame {
namespace {

// The symbol names are plain strings, so the compiler cannot tell when one is paired with the
// wrong field. A field added to YamlLibrary needs its own line here.
void bind_yaml(const support::SharedLibrary& object, YamlLibrary& api) {
    object.bind(api.emitter_initialize, "yaml_emitter_initialize");
    object.bind(api.emitter_delete, "yaml_emitter_delete");
    object.bind(api.emitter_set_output, "yaml_emitter_set_output");
    object.bind(api.emitter_set_unicode, "yaml_emitter_set_unicode");
    object.bind(api.emitter_set_width, "yaml_emitter_set_width");
    object.bind(api.emitter_set_indent, "yaml_emitter_set_indent");
    object.bind(api.emitter_emit, "yaml_emitter_emit");
    object.bind(api.stream_start_event_initialize, "yaml_stream_start_event_initialize");
    object.bind(api.stream_end_event_initialize, "yaml_stream_end_event_initialize");
    object.bind(api.document_start_event_initialize, "yaml_document_start_event_initialize");
    object.bind(api.document_end_event_initialize, "yaml_document_end_event_initialize");
    object.bind(api.sequence_start_event_initialize, "yaml_sequence_start_event_initialize");
    object.bind(api.sequence_end_event_initialize, "yaml_sequence_end_event_initialize");
    object.bind(api.mapping_start_event_initialize, "yaml_mapping_start_event_initialize");
    object.bind(api.mapping_end_event_initialize, "yaml_mapping_end_event_initialize");
    object.bind(api.scalar_event_initialize, "yaml_scalar_event_initialize");
}

}  // namespace

const YamlLibrary& yaml_library() {
    // A function-local static is initialised once even when threads race. If the initialiser
    // throws, it stays uninitialised, so the next call tries the load again.
    static const YamlLibrary api = support::function_table("libyaml-0.so.2", bind_yaml);
    return api;
}

}  // namespace zanth_tessel::frame
