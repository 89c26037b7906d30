#include "formats/mime/magic_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::mime {
namespace {

struct LoadedMagic {
    support::SharedLibrary object{"libmagic.so.1"};
    MagicLibrary api{};

    LoadedMagic() {
        object.bind(api.open, "magic_open");
        object.bind(api.close, "magic_close");
        object.bind(api.load, "magic_load");
        object.bind(api.error, "magic_error");
        object.bind(api.file, "magic_file");
        object.bind(api.buffer, "magic_buffer");
    }
};

}  // namespace

const MagicLibrary& magic_library() {
    static const LoadedMagic loaded;  // a throwing first call is retried by the next one
    return loaded.api;
}

}  // namespace zanth_tessel::mime
