#include "support/uuid_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::support {
namespace {

struct LoadedUuid {
    SharedLibrary object{"libuuid.so.1"};
    UuidLibrary api{};

    LoadedUuid() {
        object.bind(api.generate_random, "uuid_generate_random");
        object.bind(api.unparse_lower, "uuid_unparse_lower");
    }
};

}  // namespace

const UuidLibrary& uuid_library() {
    static const LoadedUuid loaded;  // a throwing first call is retried by the next one
    return loaded.api;
}

}  // namespace zanth_tessel::support
