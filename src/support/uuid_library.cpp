/*
 * Resolves two libuuid functions by name into one static table; if that throws, the static stays
 * uninitialised and the next call tries again.
 */
#include "support/uuid_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::support {
namespace {

void bind_uuid(const SharedLibrary& object, UuidLibrary& api) {
    object.bind(api.generate_random, "uuid_generate_random");
    object.bind(api.unparse_lower, "uuid_unparse_lower");
}

}  // namespace

const UuidLibrary& uuid_library() {
    static const UuidLibrary api = function_table("libuuid.so.1", bind_uuid);
    return api;
}

}  // namespace zanth_tessel::support
