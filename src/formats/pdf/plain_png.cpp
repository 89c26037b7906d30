#include "formats/pdf/plain_png.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zlib.h>

#include "formats/mupdf/pixmap_samples.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

unsigned be32(std::string_view b, size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 3]));
}

// 8-bit grey (type 0) or RGB (type 2), not interlaced, and no tRNS before the pixel data.
bool is_plain_png(std::string_view b) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (b.size() < 33 || b.substr(0, 8) != std::string_view(signature, 8) || b.substr(12, 4) != "IHDR") return false;
    const unsigned depth = static_cast<unsigned char>(b[24]), type = static_cast<unsigned char>(b[25]);
    if (depth != 8 || (type != 0 && type != 2) || b[28] != 0) return false;
    for (size_t at = 8; at + 8 <= b.size();) {
        const size_t length = be32(b, at);
        const std::string_view kind = b.substr(at + 4, 4);
        if (kind == "tRNS") return false;
        if (kind == "IDAT" || kind == "IEND") return true;
        if (length > b.size() - at - 12) return false;
        at += 12 + length;
    }
    return false;
}

// The component count of a JPEG's frame (1 to 4), or 0 when `b` is not a JPEG whose frame header
// comes before its first scan.
int jpeg_components(std::string_view b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8) return 0;
    for (size_t at = 2; at + 4 <= b.size();) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return 0;
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
                              static_cast<unsigned char>(b[at + 3]);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return at + 9 < b.size() && length >= 8 ? static_cast<unsigned char>(b[at + 9]) : 0;
        if (marker == 0xDA || marker == 0xD9 || length < 2) return 0;
        at += 2 + length;
    }
    return 0;
}

struct PlainPixmapHolder {
    fz_context* ctx;
    fz_pixmap* pixmap;
    ~PlainPixmapHolder() { fz_drop_pixmap(ctx, pixmap); }
};

fz_pixmap* decode(fz_context* ctx, std::string_view bytes) {
    fz_buffer* buffer = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_var(buffer);
    fz_var(image);
    fz_var(pixmap);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        image = fz_new_image_from_buffer(ctx, buffer);
        pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    }
    fz_always(ctx) {
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) { pixmap = nullptr; }
    return pixmap;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* kind, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(kind, 4);
    out.append(data);
    const auto* crc_from = reinterpret_cast<const Bytef*>(out.data() + start);
    put32(out, static_cast<std::uint32_t>(crc32(0, crc_from, static_cast<uInt>(out.size() - start))));
}

// The rows, each after filter byte 0, deflated at zlib's default level with a window and hash no
// larger than the data needs: most redrawn pictures are small, and zlib's full-size state
// costs more to set up than to compress them.
std::optional<std::string> deflated_rows(const image::Raster& raster) {
    const size_t row = static_cast<size_t>(raster.width) * static_cast<size_t>(raster.bands);
    const size_t raw = (row + 1) * static_cast<size_t>(raster.height);
    int window = 9;
    while (window < 15 && (size_t{1} << window) < raw + 262) ++window;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window, std::max(1, window - 7), Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&z, static_cast<uLong>(raw)), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const unsigned char filter = 0;
    bool ok = true;
    for (int y = 0; y < raster.height && ok; ++y) {
        z.next_in = const_cast<Bytef*>(&filter);
        z.avail_in = 1;
        ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
        z.next_in = const_cast<Bytef*>(raster.pixels.data() + static_cast<size_t>(y) * row);
        z.avail_in = static_cast<uInt>(row);
        ok = ok && deflate(&z, Z_NO_FLUSH) == Z_OK;
    }
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    if (!ok) return std::nullopt;
    return out;
}

// The picture as MuPDF decodes it, when it has no alpha and `bands` bands; nothing otherwise. The
// decoder fills what a cut file lacks and only warns about it: such a file is left to the picture
// library, which refuses it.
std::optional<image::Raster> decode_packed(Context& context, std::string_view bytes, int bands) {
    fz_context* ctx = context.get();
    context.clear_messages();
    const PlainPixmapHolder held{ctx, decode(ctx, bytes)};
    fz_pixmap* pixmap = held.pixmap;
    if (pixmap == nullptr) return std::nullopt;
    if (fz_pixmap_alpha(ctx, pixmap) || fz_pixmap_components(ctx, pixmap) != bands || !context.first_message().empty())
        return std::nullopt;
    image::Raster r;
    r.width = fz_pixmap_width(ctx, pixmap);
    r.height = fz_pixmap_height(ctx, pixmap);
    r.bands = bands;
    r.mode = bands == 1 ? "L" : "RGB";
    r.pixels = mupdf::packed_samples(ctx, pixmap);
    return r;
}

}  // namespace

std::optional<image::Raster> decode_plain_png(Context& context, std::string_view bytes) {
    if (!is_plain_png(bytes)) return std::nullopt;
    // Colour type 0 is grey, 2 is RGB (the only two a plain PNG has).
    return decode_packed(context, bytes, static_cast<unsigned char>(bytes[25]) == 0 ? 1 : 3);
}

std::optional<image::Raster> decode_plain_jpeg(Context& context, std::string_view bytes) {
    const int components = jpeg_components(bytes);
    if (components != 1 && components != 3) return std::nullopt;
    return decode_packed(context, bytes, components);
}

std::optional<std::string> encode_plain_png(const image::Raster& raster) {
    if ((raster.mode != "L" && raster.mode != "RGB") || raster.width <= 0 || raster.height <= 0 ||
        raster.pixels.size() != static_cast<size_t>(raster.width) * raster.height * raster.bands)
        return std::nullopt;
    std::optional<std::string> idat = deflated_rows(raster);
    if (!idat) return std::nullopt;
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(raster.width));
    put32(header, static_cast<std::uint32_t>(raster.height));
    header += static_cast<char>(8);                          // bits per sample
    header += static_cast<char>(raster.bands == 1 ? 0 : 2);  // grey or RGB
    header.append(3, '\0');                                  // deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", *idat);
    put_chunk(out, "IEND", "");
    return out;
}

}  // namespace zanth_tessel::formats::pdf
