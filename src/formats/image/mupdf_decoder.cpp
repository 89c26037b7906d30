/*
 * Decodes one in-memory picture through MuPDF into a Raster, on a context that lives for that call
 * alone. The bytes are copied into a MuPDF buffer, the header gives the size, and only a size
 * within the caller's limit goes on to pixel decoding and packing. The helpers turn a MuPDF error
 * into false or null, so C++ exceptions are thrown only outside the fz_try blocks.
 */
#include "formats/image/mupdf_decoder.hpp"

#include <algorithm>

#include "formats/image/image_errors.hpp"
#include "formats/mupdf/context.hpp"
#include "formats/mupdf/pixmap_samples.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::image {

namespace {

// The picture's size without decoding it; false when MuPDF cannot read its header.
bool read_size(fz_context* ctx, fz_buffer* buffer, fz_image** image, int* w, int* h) {
    fz_try(ctx) {
        *image = fz_new_image_from_buffer(ctx, buffer);
        *w = (*image)->w;
        *h = (*image)->h;
    }
    fz_catch(ctx) {
        return false;
    }
    // Success is returned after the block because leaving fz_try by a return would unbalance
    // MuPDF's exception stack.
    return true;
}

// The decoded pixels with a colour space MuPDF can convert; null on failure.
fz_pixmap* decode_pixels(fz_context* ctx, fz_image* image) {
    fz_pixmap* pixmap = nullptr;
    fz_pixmap* converted = nullptr;
    // fz_var keeps both pointers valid across the longjmp of an error, so the catch block drops
    // what was really allocated.
    fz_var(pixmap);
    fz_var(converted);
    fz_try(ctx) {
        pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        fz_colorspace* cs = fz_pixmap_colorspace(ctx, pixmap);
        // CMYK with alpha would make five bands, more than a Raster mode has, so it is converted
        // to RGB like Lab or spot colours, alpha kept.
        const bool plain = cs == nullptr || fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs) ||
                           (fz_colorspace_is_cmyk(ctx, cs) && !fz_pixmap_alpha(ctx, pixmap));
        if (!plain) {
            converted = fz_convert_pixmap(ctx, pixmap, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params,
                                          fz_pixmap_alpha(ctx, pixmap));
            fz_drop_pixmap(ctx, pixmap);
            // Ownership moves to `pixmap`; clearing `converted` keeps the catch block from
            // dropping the same pixmap twice.
            pixmap = converted;
            converted = nullptr;
        }
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pixmap);
        return nullptr;
    }
    return pixmap;
}

// Frees whatever was taken so far on any exit, as the drop functions accept null. It must be
// declared after the Context, so that it is destroyed while `ctx` still lives.
struct Held {
    fz_context* ctx;
    fz_buffer* buffer = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pixmap = nullptr;
    ~Held() {
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
};

fz_buffer* copy_bytes(fz_context* ctx, std::string_view bytes) {
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    fz_catch(ctx) {
        return nullptr;
    }
    return buffer;
}

}  // namespace

Raster decode_with_mupdf(std::string_view bytes, const std::string& name, std::uint64_t max_pixels) {
    mupdf::Context context;
    fz_context* ctx = context.get();
    Held held{ctx};
    auto fail = [&](const std::string& why) -> OSError {
        return OSError("cannot decode " + py::repr(name) + ": " + why);
    };
    held.buffer = copy_bytes(ctx, bytes);
    if (held.buffer == nullptr) throw fail(context.caught_message());
    int w = 0, h = 0;
    if (!read_size(ctx, held.buffer, &held.image, &w, &h)) throw fail(context.caught_message());
    // Widened before multiplying: 65536 x 65536 does not fit an int.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (pixels > max_pixels)
        throw DecompressionBombError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                                     std::to_string(max_pixels) + " pixels, could be decompression bomb DOS attack.");
    // Messages left from reading the header would otherwise count as decoder warnings in the check
    // below.
    context.clear_messages();
    held.pixmap = decode_pixels(ctx, held.image);
    if (held.pixmap == nullptr) throw fail(context.caught_message());
    // The decoders fill what a cut file lacks and only warn about it.
    if (!context.first_message().empty()) throw fail(context.first_message());

    fz_pixmap* pix = held.pixmap;
    Raster r;
    r.width = fz_pixmap_width(ctx, pix);
    r.height = fz_pixmap_height(ctx, pix);
    r.bands = fz_pixmap_components(ctx, pix);
    const bool alpha = fz_pixmap_alpha(ctx, pix) != 0;
    const int colours = r.bands - (alpha ? 1 : 0);
    // A picture of alpha alone has one band and no colour, and is refused here.
    if (r.bands < 1 || r.bands > 4 || colours < 1) throw fail("unexpected band count");
    if (colours == 1) r.mode = alpha ? "LA" : "L";
    else if (colours == 3) r.mode = alpha ? "RGBA" : "RGB";
    else if (colours == 4) r.mode = "CMYK";
    else throw fail("unexpected band count");
    r.pixels = mupdf::packed_samples(ctx, pix);
    if (alpha) {
        // MuPDF keeps colour premultiplied by alpha.
        for (size_t i = 0; i < r.pixels.size(); i += static_cast<size_t>(r.bands)) {
            const unsigned a = r.pixels[i + static_cast<size_t>(colours)];
            // Alpha 0 would divide by zero and 255 changes nothing, so both are skipped. With
            // alpha 128 a stored 64 becomes (64 * 255 + 64) / 128 = 128.
            for (int b = 0; b < colours && a != 0 && a != 255; ++b) {
                std::uint8_t& v = r.pixels[i + static_cast<size_t>(b)];
                v = static_cast<std::uint8_t>(std::min(255u, (v * 255u + a / 2) / a));
            }
        }
    }
    return r;
}

}  // namespace zanth_tessel::image
