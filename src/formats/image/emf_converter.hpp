#pragma once
// Enhanced Metafile pictures to PNG through Debian's Inkscape, run as a child process through
// support/process: a fixed argument list, no shell, its own process group, limits and a deadline.
// Each call works in a fresh temporary folder (also the child's HOME, XDG_* and TMPDIR folders),
// removed before it returns, whatever happened.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zanth_tessel::image {

// True for bytes that open as an Enhanced Metafile: a header record (type 1) with the signature
// " EMF" at offset 40.
bool is_emf(std::string_view bytes);

struct EmfConversionOptions {
    std::string program = "inkscape";  // looked up on PATH unless it holds a "/"
    std::chrono::milliseconds timeout{60'000};
    unsigned long cpu_seconds = 60;
    unsigned long address_space_bytes = 2ul << 30;
    std::size_t max_output_bytes = std::size_t{256} << 20;
};

// The PNG that Inkscape draws from `emf_bytes`, as it wrote it (transparency kept). Throws
// FileNotFoundError when the program is not on PATH, TimeoutError when it runs past the deadline
// (its group is killed), RuntimeError for a failed exit, and OSError when it leaves no regular
// file with a PNG signature below `max_output_bytes`.
std::string convert_emf_to_png(std::string_view emf_bytes, const EmfConversionOptions& options = {});

}  // namespace zanth_tessel::image
