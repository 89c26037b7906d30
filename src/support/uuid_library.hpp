#pragma once
// libuuid's functions, opened at first use: only the record identifiers of downloads and
// generated data call it.
#include <uuid/uuid.h>

namespace zanth_tessel::support {

struct UuidLibrary {
    decltype(&::uuid_generate_random) generate_random;
    decltype(&::uuid_unparse_lower) unparse_lower;
};

// libuuid ("libuuid.so.1"), loaded on the first call from any thread. Throws ImportError naming the
// library and the loader's message when it cannot be loaded (and again on every later call).
const UuidLibrary& uuid_library();

}  // namespace zanth_tessel::support
