#pragma once
// Thin RAII helpers over the libvips calls the image code needs. Errors are OSError with vips's
// text. The bytes passed in must outlive the call only (nothing is kept).
#include <string>
#include <string_view>
#include <vector>

typedef struct _VipsImage VipsImage;

namespace zanth_tessel::image::vips {

// An owned VipsImage reference.
class Image {
public:
    Image() = default;
    explicit Image(VipsImage* image) : image_(image) {}
    ~Image();
    Image(Image&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    VipsImage* get() const { return image_; }
    // Another reference to the same (immutable) image.
    Image ref() const;
    explicit operator bool() const { return image_ != nullptr; }

private:
    VipsImage* image_ = nullptr;
};

// Page `page` of a GIF, TIFF or WebP picture, written alone in the same format (WebP lossy at
// quality 80).
std::string reencode_page(std::string_view bytes, const std::string& format, int page);
// Pages 0..count-1, as reencode_page gives each; GIF and WebP pages are decoded once each.
std::vector<std::string> reencode_pages(std::string_view bytes, const std::string& format, int count);
// A JPEG stream decoded and written again at `quality`.
std::string reencode_jpeg(std::string_view bytes, int quality);
// A PNG decoded into 8-bit sRGB with an alpha band, held in memory.
Image decode_png_rgba(std::string_view bytes);
// A transparent RGBA canvas.
Image blank_rgba(int width, int height);
// `over` placed at (x, y) on `base`: replacing the pixels, or alpha-composited when `blend`.
Image place(const Image& base, const Image& over, int x, int y, bool blend);
// The area cut out of `base` and cleared to transparent.
Image clear_area(const Image& base, int x, int y, int width, int height);
// PNG bytes of an RGBA image; with `keep_alpha` false the alpha band is dropped.
std::string save_png(const Image& image, bool keep_alpha);
// A one-page GIF (libimagequant effort 1, as the pages re-encoded above).
std::string save_gif(const Image& image);

}  // namespace zanth_tessel::image::vips
