#pragma once
// libmagic's functions, opened at first use: a program that never asks for a file's type by its
// content never loads libmagic.
#include <magic.h>

namespace zanth_tessel::mime {

struct MagicLibrary {
    decltype(&::magic_open) open;
    decltype(&::magic_close) close;
    decltype(&::magic_load) load;
    decltype(&::magic_error) error;
    decltype(&::magic_file) file;
    decltype(&::magic_buffer) buffer;
};

// libmagic ("libmagic.so.1"), loaded on the first call from any thread. Throws ImportError naming
// the library and the loader's message when it cannot be loaded (and again on every later call).
const MagicLibrary& magic_library();

}  // namespace zanth_tessel::mime
