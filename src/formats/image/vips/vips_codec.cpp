// The module libzanth_tessel_vips.so: the image codec on libvips.
#include <vips/vips.h>

#include "formats/image/image_codec.hpp"
#include "formats/image/vips/apng.hpp"
#include "formats/image/vips/vips_image.hpp"
#include "formats/image/vips/vips_setup.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// Marked noreturn because callers go on to use the handle or buffer without a further check.
[[noreturn]] void vips_fail(const std::string& what) { throw OSError(take_vips_error(what)); }

// Builds a libvips image from interleaved 8-bit samples. The pixels are copied, so the result does
// not depend on the raster's lifetime.
vips::Image from_raster(const Raster& r) {
    ensure_vips();
    VipsImage* image = vips_image_new_from_memory_copy(r.pixels.data(), r.pixels.size(), r.width, r.height, r.bands,
                                                       VIPS_FORMAT_UCHAR);
    if (image == nullptr) vips_fail("cannot hold the picture");
    vips::Image held(image);
    // One or two bands are grey, with or without alpha; three or four are RGB or RGBA. CMYK also
    // has four bands, so only the mode string can tell it from RGBA.
    VipsInterpretation kind = r.bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (r.mode == "CMYK") kind = VIPS_INTERPRETATION_CMYK;
    VipsImage* out = nullptr;
    // Raw memory carries no colour meaning, so a copy is made that sets it; the savers need it to
    // treat the bands correctly.
    if (vips_copy(held.get(), &out, "interpretation", kind, nullptr) != 0) vips_fail("cannot hold the picture");
    return vips::Image(out);
}

std::string save(const vips::Image& image, bool png) {
    void* buf = nullptr;
    size_t len = 0;
    const int rc = png ? vips_pngsave_buffer(image.get(), &buf, &len, nullptr)
                       : vips_jpegsave_buffer(image.get(), &buf, &len, nullptr);
    if (rc != 0 || buf == nullptr) {
        // The buffer must be released before vips_fail, which throws. g_free accepts null, so a
        // failure that left no buffer is fine here too.
        g_free(buf);
        vips_fail(png ? "cannot write PNG" : "cannot write JPEG");
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Decodes a picture into interleaved 8-bit samples. libvips picks the loader from the bytes
// themselves, and since no page is asked for, a multi-page file gives its first; `name` serves
// only the error texts.
Raster decode_first_frame(std::string_view bytes, const std::string& name) {
    ensure_vips();
    VipsImage* loaded = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_RANDOM,
                                                   "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (loaded == nullptr) vips_fail("cannot decode '" + name + "'");
    vips::Image image(loaded);
    const bool cmyk = vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* cast = nullptr;
        // With "shift" a 16-bit sample keeps its high byte, so 0x1234 becomes 0x12; a plain cast
        // would clip everything above 255 to 255.
        if (vips_cast(image.get(), &cast, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr) != 0)
            vips_fail("cannot decode '" + name + "'");
        image = vips::Image(cast);
    }
    Raster r;
    r.width = vips_image_get_width(image.get());
    r.height = vips_image_get_height(image.get());
    r.bands = vips_image_get_bands(image.get());
    // This check also guards the mode lookup below, which indexes four names by bands - 1.
    if (r.bands < 1 || r.bands > 4) throw OSError("cannot decode '" + name + "': unexpected band count");
    size_t size = 0;
    // The loader may put off decoding until pixels are needed, so damage can first show up here.
    // The returned buffer belongs to this function: its bytes are copied into the raster, then it
    // is freed. A 2 x 3 RGB picture gives 18 bytes.
    void* data = vips_image_write_to_memory(image.get(), &size);
    if (data == nullptr) vips_fail("cannot decode '" + name + "'");
    r.pixels.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    g_free(data);
    static const char* const modes[] = {"L", "LA", "RGB", "RGBA"};
    r.mode = cmyk && r.bands == 4 ? "CMYK" : modes[r.bands - 1];
    return r;
}

// Streams through every pixel (the smallest value is asked for), so that a damaged strip or tile
// fails here, holding a few lines at a time.
void decode_tiff(std::string_view bytes, const std::string& name) {
    ensure_vips();
    VipsImage* loaded = nullptr;
    // The cast is needed because the libvips call takes a non-const pointer. Sequential access
    // suits a single pass from top to bottom, and without a page option the first page is read.
    if (vips_tiffload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL,
                             "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) != 0 ||
        loaded == nullptr)
        vips_fail("cannot decode '" + name + "'");
    vips::Image image(loaded);
    // The value is discarded; only whether computing it succeeds matters.
    double least = 0;
    if (vips_min(image.get(), &least, nullptr) != 0) vips_fail("cannot decode '" + name + "'");
}

// Holds no state: each method forwards to a function in this module, which is why one shared
// instance can serve every caller.
class VipsCodec final : public ImageCodec {
public:
    std::string reencode_page(std::string_view bytes, const std::string& format, int page) const override {
        return vips::reencode_page(bytes, format, page);
    }
    std::vector<std::string> reencode_pages(std::string_view bytes, const std::string& format,
                                            int count) const override {
        return vips::reencode_pages(bytes, format, count);
    }
    std::string reencode_jpeg(std::string_view bytes, int quality) const override {
        return vips::reencode_jpeg(bytes, quality);
    }
    std::string apng_frame_png(std::string_view png, int index) const override {
        // The image:: qualifier is required, since the bare name would find this member and call
        // itself without end.
        return image::apng_frame_png(png, index);
    }
    std::vector<std::string> apng_frames_png(std::string_view png, int count) const override {
        return image::apng_frames_png(png, count);
    }
    void check_tiff_decodes(std::string_view bytes, const std::string& name) const override { decode_tiff(bytes, name); }
    Raster decode(std::string_view bytes, const std::string& name) const override {
        return decode_first_frame(bytes, name);
    }
    std::string encode(const Raster& image, bool png) const override { return save(from_raster(image), png); }
    std::string encode_gif_frame(const Raster& rgba, int delay_ms) const override {
        vips::Image frame = from_raster(rgba);
        vips_image_set_array_int(frame.get(), "delay", &delay_ms, 1);
        // "delay" is in milliseconds but "gif-delay" in hundredths of a second, rounded to
        // nearest: 44 ms gives 4 and 45 ms gives 5. Both are set before saving, as the saver reads
        // the timing from the image's metadata.
        vips_image_set_int(frame.get(), "gif-delay", (delay_ms + 5) / 10);
        return vips::save_gif(frame);
    }
};

}  // namespace
}  // namespace zanth_tessel::image

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain name. The codec
// is created on the first call and stays owned by the module; callers must not delete it.
extern "C" const zanth_tessel::image::ImageCodec& zt_vips_module() {
    static const zanth_tessel::image::VipsCodec codec;
    return codec;
}
