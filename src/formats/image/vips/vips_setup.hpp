#pragma once
// The one libvips set-up of the library: initialised once on first use, never at load. Every
// vips loader except jpeg, png, gif, tiff and webp is blocked, so untrusted bytes only ever reach
// those five decoders; which formats open at all is decided by our own readers (image_file.hpp).
// The operation cache is off: buffer loads are keyed by address, and a freed buffer's address is
// soon reused for other bytes.
#include <string>

namespace zanth_tessel::image {

// Initialises vips once; throws ImportError when it cannot start.
void ensure_vips();

// vips's pending error text (cleared), or `fallback` when there is none.
std::string take_vips_error(const std::string& fallback);

}  // namespace zanth_tessel::image
