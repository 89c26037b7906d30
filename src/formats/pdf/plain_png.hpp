#pragma once
// PNG decoding (through MuPDF) and encoding (through zlib) of plain pictures (8-bit grey or RGB,
// no transparency), for the pictures the page-dictionary loaders redraw: the PNG bytes MuPDF writes for a
// page's pictures come back as the same pixels, with no picture-library module or thread pool
// to start for each of them. Anything else is left to the picture library.
#include <optional>
#include <string>
#include <string_view>

#include "formats/image/raster.hpp"
#include "formats/pdf/context.hpp"

namespace zanth_tessel::formats::pdf {

// The pixels of a PNG of 8-bit grey or RGB samples without transparency (no tRNS chunk), as
// "L" or "RGB"; none for any other picture, or one MuPDF cannot decode completely. It runs on
// `context` (a document's, on its thread: starting a context for each small picture would cost
// more than the picture), whose kept messages are cleared.
std::optional<image::Raster> decode_plain_png(Context& context, std::string_view bytes);

// The pixels of a baseline or progressive JPEG of one or three components (grey, or YCbCr /
// RGB), as "L" or "RGB", decoded by MuPDF's JPEG reader (the system's libjpeg, as the picture
// library's): a document's JPEG pictures are redrawn without starting the picture library. None
// for any other picture (CMYK is left to the picture library's conversion) or one MuPDF warns
// about.
std::optional<image::Raster> decode_plain_jpeg(Context& context, std::string_view bytes);

// PNG bytes of an "L" or "RGB" raster (zlib's default level, no row filters); none for other
// modes.
std::optional<std::string> encode_plain_png(const image::Raster& raster);

}  // namespace zanth_tessel::formats::pdf
