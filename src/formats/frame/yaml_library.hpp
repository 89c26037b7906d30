#pragma once
// libyaml's emitter, opened at first use: only the YAML writer calls it.
#include <yaml.h>

namespace zanth_tessel::frame {

struct YamlLibrary {
    decltype(&::yaml_emitter_initialize) emitter_initialize;
    decltype(&::yaml_emitter_delete) emitter_delete;
    decltype(&::yaml_emitter_set_output) emitter_set_output;
    decltype(&::yaml_emitter_set_unicode) emitter_set_unicode;
    decltype(&::yaml_emitter_set_width) emitter_set_width;
    decltype(&::yaml_emitter_set_indent) emitter_set_indent;
    decltype(&::yaml_emitter_emit) emitter_emit;
    decltype(&::yaml_stream_start_event_initialize) stream_start_event_initialize;
    decltype(&::yaml_stream_end_event_initialize) stream_end_event_initialize;
    decltype(&::yaml_document_start_event_initialize) document_start_event_initialize;
    decltype(&::yaml_document_end_event_initialize) document_end_event_initialize;
    decltype(&::yaml_sequence_start_event_initialize) sequence_start_event_initialize;
    decltype(&::yaml_sequence_end_event_initialize) sequence_end_event_initialize;
    decltype(&::yaml_mapping_start_event_initialize) mapping_start_event_initialize;
    decltype(&::yaml_mapping_end_event_initialize) mapping_end_event_initialize;
    decltype(&::yaml_scalar_event_initialize) scalar_event_initialize;
};

// libyaml ("libyaml-0.so.2"), loaded on the first call from any thread. Throws ImportError naming
// the library and the loader's message when it cannot be loaded (and again on every later call).
const YamlLibrary& yaml_library();

}  // namespace zanth_tessel::frame
