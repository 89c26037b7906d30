#include "formats/image/vips/vips_image.hpp"

#include <vips/vips.h>

#include "formats/image/vips/vips_setup.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image::vips {
namespace {

// How damaged a frame may be before its load fails: not at all (a decoder error, a cut stream).
constexpr VipsFailOn kFrameFailOn = VIPS_FAIL_ON_ERROR;

[[noreturn]] void fail(const char* what) { throw OSError(take_vips_error(what)); }

// `out` is read only after the call that fills it has run.
Image checked(int rc, VipsImage** out, const char* what) {
    if (rc != 0 || *out == nullptr) {
        if (*out) g_object_unref(*out);
        fail(what);
    }
    return Image(*out);
}

std::string take_buffer(int rc, void* buf, size_t len, const char* what) {
    if (rc != 0 || buf == nullptr) {
        g_free(buf);
        fail(what);
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Materialises the image so that later steps never reach back into the caller's bytes.
Image in_memory(Image image) {
    VipsImage* copy = vips_image_copy_memory(image.get());
    if (!copy) fail("cannot hold the image in memory");
    return Image(copy);
}

}  // namespace

Image::~Image() {
    if (image_) g_object_unref(image_);
}

Image Image::ref() const {
    if (image_) g_object_ref(image_);
    return Image(image_);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        if (image_) g_object_unref(image_);
        image_ = other.image_;
        other.image_ = nullptr;
    }
    return *this;
}

namespace {

// `n` pages from `page` on, not yet decoded (vips decodes on demand).
Image load_pages(std::string_view bytes, const std::string& format, int page, int n) {
    ensure_vips();
    VipsImage* out = nullptr;
    void* data = const_cast<char*>(bytes.data());
    int rc = -1;
    // A frame the decoder reports damaged fails: by default vips warns, fills what it could not
    // decode and passes the frame on (one flat colour, or half a picture).
    if (format == "GIF")
        rc = vips_gifload_buffer(data, bytes.size(), &out, "page", page, "n", n, "fail_on", kFrameFailOn, nullptr);
    else if (format == "TIFF")
        rc = vips_tiffload_buffer(data, bytes.size(), &out, "page", page, "n", n, "fail_on", kFrameFailOn, nullptr);
    else if (format == "WEBP")
        rc = vips_webpload_buffer(data, bytes.size(), &out, "page", page, "n", n, "fail_on", kFrameFailOn, nullptr);
    else throw KeyError("'" + format + "'");
    return checked(rc, &out, "cannot decode the frame");
}

// The cut carries every page's delay; a page loaded alone carries its own only.
void keep_own_delay(const Image& frame, const Image& all, int page) {
    int* delays = nullptr;
    int n = 0;
    if (vips_image_get_typeof(all.get(), "delay") == 0 || vips_image_get_array_int(all.get(), "delay", &delays, &n) != 0)
        return;
    if (page >= n) return;
    int own = delays[page];
    vips_image_set_array_int(frame.get(), "delay", &own, 1);
    if (vips_image_get_typeof(all.get(), "gif-delay") != 0) vips_image_set_int(frame.get(), "gif-delay", (own + 5) / 10);
}

std::string save_page(const Image& frame, const std::string& format) {
    void* buf = nullptr;
    size_t len = 0;
    int rc = -1;
    if (format == "GIF") rc = vips_gifsave_buffer(frame.get(), &buf, &len, "effort", 1, nullptr);
    else if (format == "TIFF") rc = vips_tiffsave_buffer(frame.get(), &buf, &len, nullptr);
    else rc = vips_webpsave_buffer(frame.get(), &buf, &len, "Q", 80, nullptr);
    return take_buffer(rc, buf, len, "cannot encode the frame");
}

}  // namespace

std::string reencode_page(std::string_view bytes, const std::string& format, int page) {
    // Saved straight from the load (one pass over the pixels): the bytes outlive the call.
    return save_page(load_pages(bytes, format, page, 1), format);
}

std::vector<std::string> reencode_pages(std::string_view bytes, const std::string& format, int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    // A GIF or WebP frame is composited over the ones before it, so loading page i alone decodes
    // pages 0..i again. One load of every page, cut in order, decodes each page once.
    Image all;
    int page_height = 0, available = 0;
    if (format == "GIF" || format == "WEBP") {
        try {
            all = load_pages(bytes, format, 0, -1);
            page_height = vips_image_get_page_height(all.get());
            available = page_height > 0 ? vips_image_get_height(all.get()) / page_height : 0;
        } catch (const OSError&) {
            available = 0;  // the pages are tried one by one, each failing with its own cause
        }
    }
    for (int i = 0; i < count; ++i) {
        if (i >= available) {
            out.push_back(reencode_page(bytes, format, i));
            continue;
        }
        VipsImage* cut = nullptr;
        Image page = checked(vips_extract_area(all.get(), &cut, 0, i * page_height, vips_image_get_width(all.get()),
                                               page_height, nullptr),
                             &cut, "cannot decode the frame");
        VipsImage* copy = vips_image_copy_memory(page.get());
        if (!copy) fail("cannot decode the frame");
        Image frame(copy);
        keep_own_delay(frame, all, i);
        out.push_back(save_page(frame, format));
    }
    return out;
}

std::string save_gif(const Image& image) { return save_page(image, "GIF"); }

std::string reencode_jpeg(std::string_view bytes, int quality) {
    ensure_vips();
    VipsImage* out = nullptr;
    int rc = vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, "fail_on", kFrameFailOn, nullptr);
    Image frame = in_memory(checked(rc, &out, "cannot decode the frame"));
    void* buf = nullptr;
    size_t len = 0;
    rc = vips_jpegsave_buffer(frame.get(), &buf, &len, "Q", quality, nullptr);
    return take_buffer(rc, buf, len, "cannot encode the frame");
}

Image decode_png_rgba(std::string_view bytes) {
    ensure_vips();
    VipsImage* out = nullptr;
    int rc = vips_pngload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, "fail_on", kFrameFailOn, nullptr);
    Image image = checked(rc, &out, "cannot decode the frame");
    VipsImage* srgb = nullptr;
    image = checked(vips_colourspace(image.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr), &srgb, "colour conversion failed");
    VipsImage* cast = nullptr;
    image = checked(vips_cast_uchar(image.get(), &cast, nullptr), &cast, "cast failed");
    if (!vips_image_hasalpha(image.get())) {
        VipsImage* alpha = nullptr;
        image = checked(vips_bandjoin_const1(image.get(), &alpha, 255.0, nullptr), &alpha, "cannot add alpha");
    }
    return in_memory(std::move(image));
}

Image blank_rgba(int width, int height) {
    ensure_vips();
    VipsImage* black = nullptr;
    Image image = checked(vips_black(&black, width, height, "bands", 4, nullptr), &black, "cannot make a canvas");
    VipsImage* cast = nullptr;
    image = checked(vips_cast_uchar(image.get(), &cast, nullptr), &cast, "cast failed");
    VipsImage* srgb = nullptr;
    image = checked(vips_copy(image.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), &srgb, "copy failed");
    return in_memory(std::move(image));
}

Image place(const Image& base, const Image& over, int x, int y, bool blend) {
    VipsImage* out = nullptr;
    if (blend) {
        Image composed = checked(vips_composite2(base.get(), over.get(), &out, VIPS_BLEND_MODE_OVER, "x", x, "y", y, nullptr),
                                 &out, "compositing failed");
        VipsImage* cast = nullptr;
        return in_memory(checked(vips_cast_uchar(composed.get(), &cast, nullptr), &cast, "cast failed"));
    }
    return in_memory(checked(vips_insert(base.get(), over.get(), &out, x, y, nullptr), &out, "insert failed"));
}

Image clear_area(const Image& base, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        VipsImage* copy = nullptr;
        return checked(vips_copy(base.get(), &copy, nullptr), &copy, "copy failed");
    }
    return place(base, blank_rgba(width, height), x, y, false);
}

std::string save_png(const Image& image, bool keep_alpha) {
    Image flat;
    const Image* source = &image;
    if (!keep_alpha) {
        VipsImage* rgb = nullptr;
        flat = checked(vips_extract_band(image.get(), &rgb, 0, "n", 3, nullptr), &rgb, "band extraction failed");
        source = &flat;
    }
    void* buf = nullptr;
    size_t len = 0;
    int rc = vips_pngsave_buffer(source->get(), &buf, &len, nullptr);
    return take_buffer(rc, buf, len, "cannot encode the frame");
}

}  // namespace zanth_tessel::image::vips
