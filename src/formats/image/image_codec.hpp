#pragma once
// What the image readers ask of the imaging library (libvips). It lives in the module
// libzanth_tessel_vips.so, loaded by image_codec() at first use (docs/conventions.md).
#include <string>
#include <string_view>
#include <vector>

#include "formats/image/raster.hpp"

namespace zanth_tessel::image {

class ImageCodec {
public:
    virtual ~ImageCodec() = default;

    // Page `page` of a GIF, TIFF or WebP picture, written alone in the same format (WebP lossy at
    // quality 80).
    virtual std::string reencode_page(std::string_view bytes, const std::string& format, int page) const = 0;
    // Pages 0..count-1, as reencode_page gives each.
    virtual std::vector<std::string> reencode_pages(std::string_view bytes, const std::string& format,
                                                    int count) const = 0;
    // A JPEG stream decoded and written again at `quality`.
    virtual std::string reencode_jpeg(std::string_view bytes, int quality) const = 0;
    // Frame `index` of a PNG as it is displayed (apng.hpp in the module).
    virtual std::string apng_frame_png(std::string_view png, int index) const = 0;
    // Frames 0..count-1 of a PNG, each decoded and composited once.
    virtual std::vector<std::string> apng_frames_png(std::string_view png, int count) const = 0;
    // Decodes every pixel of a TIFF picture without keeping them; OSError with the decoder's
    // text when the data is damaged or cut short.
    virtual void check_tiff_decodes(std::string_view bytes, const std::string& name) const = 0;
    // The first frame of a PNG, JPEG, GIF, TIFF or WebP picture, decoded completely (raster.hpp's
    // decode without the format checks).
    virtual Raster decode(std::string_view bytes, const std::string& name) const = 0;
    // PNG (or JPEG) bytes of the raster, with libvips's defaults.
    virtual std::string encode(const Raster& image, bool png) const = 0;
    // A one-frame GIF of an RGBA raster, shown for `delay_ms`.
    virtual std::string encode_gif_frame(const Raster& rgba, int delay_ms) const = 0;
};

// The codec, its module loaded on the first call (thread-safe). ImportError when the module or
// libvips cannot be loaded; libvips itself starts on the first picture.
const ImageCodec& image_codec();

}  // namespace zanth_tessel::image
