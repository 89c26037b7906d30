#pragma once
// Raster: a decoded picture as 8-bit pixels in memory, with the reference imaging library's
// (Pillow's) mode names, and the pixel operations whose numbers the loaders and parsers fix:
// CMYK to RGB, RGBA over white, grey "L", the grey values' standard deviation, and the bicubic
// affine resampling with zero fill. Encoding goes through libvips with its defaults.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::image {

struct Raster {
    int width = 0;
    int height = 0;
    std::string mode;                 // "L", "LA", "RGB", "RGBA" or "CMYK"
    int bands = 0;
    std::vector<std::uint8_t> pixels;  // row-major, `bands` bytes per pixel
};

// The mode the reference library gives the picture, read from its header ("1", "L", "LA", "P",
// "RGB", "RGBA", "CMYK", "I", "I;16", "F"...). Throws as identify() does.
std::string image_mode(std::string_view bytes, const std::string& name);

// Whether the reference library can write a picture of `mode` as `format` ("PNG" or "JPEG").
bool can_save(const std::string& mode, const std::string& format);

// The first frame, decoded completely: a truncated or damaged picture fails (OSError), as does
// anything over the pixel bound (DecompressionBombError) or unknown (UnidentifiedImageError).
// Palette pictures come out as RGB or RGBA, grey ones as L or LA, 16-bit ones at 8 bits.
Raster decode(std::string_view bytes, const std::string& name);

Raster cmyk_to_rgb(const Raster& cmyk);
// RGBA (or LA) blended over white in proportion to alpha; other modes are returned unchanged.
Raster flatten_on_white(const Raster& image);
// Grey "L" by the ITU-R 601-2 luma transform in the reference library's fixed-point rounding.
Raster to_grey(const Raster& image);
// Population standard deviation of all values of a one-band picture.
double standard_deviation(const Raster& grey);

// Resamples `source` into `width` x `height`: output pixel (x, y) takes the source value at
// (k[0]x + k[1]y + k[2], k[3]x + k[4]y + k[5]) in source pixel units (pixel centres at .5),
// bicubic, zero outside the source. Identity coefficients return the source pixels exactly.
Raster affine_bicubic(const Raster& source, const double k[6], int width, int height);

// Encoded with libvips's defaults. encode_jpeg refuses bands JPEG cannot store (ValueError).
std::string encode_png(const Raster& image);
std::string encode_jpeg(const Raster& image);

}  // namespace zanth_tessel::image
