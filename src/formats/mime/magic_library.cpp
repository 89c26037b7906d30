/*
 * Fills a table of libmagic entry points by symbol name and shares it across the process. The
 * function-local static runs the load once even when threads race; if it throws, the next call
 * tries again.
 */
#include "formats/mime/magic_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::mime {
namespace {

void bind_magic(const support::SharedLibrary& object, MagicLibrary& api) {
    object.bind(api.open, "magic_open");
    object.bind(api.close, "magic_close");
    object.bind(api.load, "magic_load");
    object.bind(api.error, "magic_error");
    object.bind(api.file, "magic_file");
    object.bind(api.buffer, "magic_buffer");
}

}  // namespace

const MagicLibrary& magic_library() {
    static const MagicLibrary api = support::function_table("libmagic.so.1", bind_magic);
    return api;
}

}  // namespace zanth_tessel::mime
