#pragma once
// The BMP, PNM and JPEG 2000 decoders, which libvips does not offer without its catch-all
// loaders: MuPDF's image decoders, on a context of their own per call.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/image/raster.hpp"

namespace zanth_tessel::image {

// The first picture of `bytes` (BMP, PNM or JPEG 2000) as 8-bit L, LA, RGB, RGBA or CMYK
// pixels (palettes expanded). OSError naming `name` for a picture MuPDF cannot decode or that
// ends early; DecompressionBombError for more than `max_pixels` pixels.
Raster decode_with_mupdf(std::string_view bytes, const std::string& name, std::uint64_t max_pixels);

}  // namespace zanth_tessel::image
