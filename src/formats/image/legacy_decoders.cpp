#include "formats/image/legacy_decoders.hpp"

#include <algorithm>
#include <cstdint>

#include "formats/image/image_file.hpp"
#include "formats/image/mupdf_decoder.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {

namespace {

[[noreturn]] void damaged(const std::string& name, const std::string& what) {
    throw OSError("cannot decode picture '" + name + "': " + what);
}

std::uint32_t u8(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t le16(std::string_view b, size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
std::uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Data that cannot cover the picture it claims, found before room is taken for the picture.
[[noreturn]] void cannot_hold(const std::string& name, size_t bytes, int width, int height) {
    damaged(name, std::to_string(bytes) + " bytes of data cannot hold its " + std::to_string(width) + "x" +
                      std::to_string(height) + " pixels");
}

void need(std::string_view b, size_t end, const std::string& name) {
    if (end > b.size()) damaged(name, "the data ends early");
}

Raster blank(int width, int height, const char* mode, int bands) {
    Raster r{width, height, mode, bands, {}};
    r.pixels.resize(static_cast<size_t>(width) * height * bands);
    return r;
}

// --- TGA --------------------------------------------------------------------------------------

// One pixel of `depth` bits at `p` as the picture's bands (grey, or RGB(A) from BGR(A)).
void tga_pixel(const unsigned char* p, int depth, bool grey, std::uint8_t* out) {
    if (grey) {
        out[0] = p[0];
        if (depth == 16) out[1] = p[1];
        return;
    }
    if (depth == 15 || depth == 16) {
        const std::uint32_t v = p[0] | p[1] << 8;
        const auto five = [](std::uint32_t x) { return static_cast<std::uint8_t>((x << 3) | (x >> 2)); };
        out[0] = five((v >> 10) & 31);
        out[1] = five((v >> 5) & 31);
        out[2] = five(v & 31);
        return;
    }
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    if (depth == 32) out[3] = p[3];
}

}  // namespace

Raster decode_tga(std::string_view b, const std::string& name) {
    need(b, 18, name);
    const std::uint32_t id_length = u8(b, 0), map_type = u8(b, 1), type = u8(b, 2);
    const std::uint32_t map_first = le16(b, 3), map_length = le16(b, 5), map_depth = u8(b, 7);
    const int width = static_cast<int>(le16(b, 12)), height = static_cast<int>(le16(b, 14));
    const int depth = static_cast<int>(u8(b, 16));
    const bool top_down = (u8(b, 17) & 0x20) != 0;
    const std::uint32_t kind = type & 7;
    const bool rle = (type & 8) != 0;
    if (depth == 1 || (kind == 3 && depth != 8 && depth != 16) || (kind == 1 && depth != 8) ||
        (kind == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) || kind == 0 || kind > 3)
        damaged(name, "unsupported TGA picture");
    size_t at = 18 + id_length;
    // The colour map: entries before `map_first` are black.
    std::vector<std::uint8_t> palette;
    int palette_bands = 3;
    if (map_type == 1) {
        const int entry = (static_cast<int>(map_depth) + 7) / 8;
        need(b, at + static_cast<size_t>(entry) * map_length, name);
        palette_bands = map_depth == 32 ? 4 : 3;
        palette.assign(static_cast<size_t>(map_first + map_length) * palette_bands, 0);
        for (std::uint32_t i = 0; i < map_length; ++i)
            tga_pixel(reinterpret_cast<const unsigned char*>(b.data() + at + i * entry), static_cast<int>(map_depth),
                      false, &palette[(map_first + i) * palette_bands]);
        if (palette_bands == 4)  // the reference library keeps no alpha from a colour map
            palette_bands = 3, palette = [&] {
                std::vector<std::uint8_t> rgb;
                for (size_t i = 0; i < palette.size(); i += 4) rgb.insert(rgb.end(), &palette[i], &palette[i] + 3);
                return rgb;
            }();
        at += static_cast<size_t>(entry) * map_length;
    }
    const bool grey = kind == 3;
    const int bands = kind == 1 ? palette_bands : grey ? (depth == 16 ? 2 : 1) : depth == 32 ? 4 : 3;
    const size_t pixel_bytes = static_cast<size_t>(depth + 7) / 8;
    const size_t pixels = static_cast<size_t>(width) * height;
    // Data that cannot cover the picture is refused before room is taken for it: a run-length
    // packet (a byte and one pixel at least) covers at most 128 pixels.
    need(b, at, name);
    const size_t held = b.size() - at;
    if (rle ? held / (1 + pixel_bytes) < (pixels + 127) / 128 : held < pixels * pixel_bytes)
        cannot_hold(name, held, width, height);
    Raster out = blank(width, height, grey ? (bands == 2 ? "LA" : "L") : bands == 4 ? "RGBA" : "RGB", bands);
    // Pixel `i` in file order, rows one after another, drawn straight onto its row.
    auto put = [&](size_t i, const unsigned char* p) {
        const size_t row = i / static_cast<size_t>(width), x = i % static_cast<size_t>(width);
        const size_t y = top_down ? row : static_cast<size_t>(height) - 1 - row;
        std::uint8_t* o = &out.pixels[(y * static_cast<size_t>(width) + x) * static_cast<size_t>(bands)];
        if (kind == 1) {
            const size_t index = p[0];
            if ((index + 1) * palette_bands <= palette.size())
                std::copy(&palette[index * palette_bands], &palette[index * palette_bands] + palette_bands, o);
        } else {
            tga_pixel(p, depth, grey, o);
        }
    };
    const auto* data = reinterpret_cast<const unsigned char*>(b.data());
    if (!rle) {
        for (size_t i = 0; i < pixels; ++i) put(i, data + at + i * pixel_bytes);
        return out;
    }
    for (size_t done = 0; done < pixels;) {
        need(b, at + 1, name);
        const std::uint32_t head = u8(b, at++);
        const size_t count = std::min<size_t>((head & 0x7F) + 1, pixels - done);
        if (head & 0x80) {  // one pixel repeated; packets may cross rows
            need(b, at + pixel_bytes, name);
            for (size_t i = 0; i < count; ++i) put(done + i, data + at);
            at += pixel_bytes;
        } else {
            need(b, at + count * pixel_bytes, name);
            for (size_t i = 0; i < count; ++i) put(done + i, data + at + i * pixel_bytes);
            at += count * pixel_bytes;
        }
        done += count;
    }
    return out;
}

// --- PCX --------------------------------------------------------------------------------------

Raster decode_pcx(std::string_view b, const std::string& name) {
    need(b, 128, name);
    const int bits = static_cast<int>(u8(b, 3)), planes = static_cast<int>(u8(b, 65));
    const int width = static_cast<int>(le16(b, 8)) + 1 - static_cast<int>(le16(b, 4));
    const int height = static_cast<int>(le16(b, 10)) + 1 - static_cast<int>(le16(b, 6));
    const size_t stride = le16(b, 66);
    const bool one_bit = bits == 1 && planes == 1, palette8 = bits == 8 && planes == 1, rgb = bits == 8 && planes == 3;
    if (!one_bit && !palette8 && !rgb) damaged(name, "unsupported PCX picture");
    if (width <= 0 || height <= 0) damaged(name, "its size is empty");
    if (stride * 8 < static_cast<size_t>(width) * bits) damaged(name, "its lines are shorter than its width");
    const size_t line = stride * planes;
    // Run-length data: a byte with its two top bits set repeats the next byte (low six bits)
    // times, so two bytes give at most 63. Data that cannot cover the picture is refused before
    // room is taken for it.
    if ((b.size() - 128) * 63 < 2 * line * static_cast<size_t>(height)) cannot_hold(name, b.size() - 128, width, height);
    std::vector<std::uint8_t> palette;
    bool grey_palette = false;
    if (palette8) {
        // The 256 colours follow the marker 12 at the file's end; without it the values are grey.
        grey_palette = true;
        if (b.size() >= 128 + 769 && u8(b, b.size() - 769) == 12) {
            palette.assign(b.end() - 768, b.end());
            for (int i = 0; i < 256 && grey_palette; ++i)
                grey_palette = palette[i * 3] == i && palette[i * 3 + 1] == i && palette[i * 3 + 2] == i;
        }
    }
    const int bands = rgb || (palette8 && !grey_palette) ? 3 : 1;
    Raster out = blank(width, height, bands == 3 ? "RGB" : "L", bands);
    // One line (every plane) at a time; a run may go on into the next line.
    std::vector<std::uint8_t> row(line);
    size_t at = 128, run = 0;
    std::uint8_t run_value = 0;
    for (int y = 0; y < height; ++y) {
        for (size_t done = 0; done < line;) {
            if (run == 0) {
                need(b, at + 1, name);
                const std::uint32_t v = u8(b, at++);
                run = 1, run_value = static_cast<std::uint8_t>(v);
                if ((v & 0xC0) == 0xC0) {
                    need(b, at + 1, name);
                    run = v & 0x3F, run_value = static_cast<std::uint8_t>(u8(b, at++));
                }
            }
            const size_t n = std::min(run, line - done);
            std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(done), n, run_value);
            done += n, run -= n;
        }
        std::uint8_t* o = &out.pixels[static_cast<size_t>(y) * width * bands];
        for (int x = 0; x < width; ++x) {
            if (one_bit) {
                o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            } else if (rgb) {
                for (int p = 0; p < 3; ++p) o[x * 3 + p] = row[p * stride + x];
            } else if (grey_palette) {
                o[x] = row[x];
            } else {
                std::copy(&palette[row[x] * 3u], &palette[row[x] * 3u] + 3, o + x * 3);
            }
        }
    }
    return out;
}

// --- XBM --------------------------------------------------------------------------------------

Raster decode_xbm(std::string_view b, const std::string& name) {
    const ImageHeader header = identify(b, name);
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    size_t at = b.find('{');
    if (at == std::string_view::npos) damaged(name, "its bits are missing");
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> bits;
    bits.reserve(row_bytes * height);
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    while (bits.size() < row_bytes * height) {
        at = b.find("0x", at);
        if (at == std::string_view::npos) at = b.find("0X", at);
        if (at == std::string_view::npos) damaged(name, "the data ends early");
        at += 2;
        int value = 0, digits = 0;
        while (at < b.size() && hex(b[at]) >= 0 && digits < 4) value = value * 16 + hex(b[at++]), ++digits;
        if (digits == 0) damaged(name, "a byte is not hexadecimal");
        bits.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    // Least significant bit first; a set bit is white, as the reference library reads it.
    Raster out = blank(width, height, "L", 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels[static_cast<size_t>(y) * width + x] = (bits[y * row_bytes + x / 8] >> (x % 8)) & 1 ? 255 : 0;
    return out;
}

// --- ICO --------------------------------------------------------------------------------------

namespace {

// A BMP entry of an icon: the DIB, twice as high as the picture (the colour picture, then the
// one-bit AND mask), made a BMP file for MuPDF with the height halved; alpha from the 32-bit
// pixels' fourth byte or from the mask.
// An entry is at most the size its directory gives (256 x 256 at most), checked before it is
// decoded: a run-length entry of a few bytes may claim millions of pixels.
void check_ico_entry(std::uint64_t width, std::uint64_t height, std::uint32_t listed_w, std::uint32_t listed_h,
                     const std::string& name) {
    if (width <= listed_w && height <= listed_h) return;
    damaged(name, "its entry of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels is larger than its directory's " + std::to_string(listed_w) + "x" + std::to_string(listed_h));
}

Raster ico_bitmap(std::string_view dib, std::uint32_t listed_w, std::uint32_t listed_h, const std::string& name) {
    need(dib, 40, name);
    const std::uint32_t header_size = le32(dib, 0);
    if (header_size < 40) damaged(name, "unsupported icon bitmap");
    const int width = static_cast<int>(le32(dib, 4));
    const int height = static_cast<int>(le32(dib, 8)) / 2;
    const std::uint32_t bpp = le16(dib, 14), colours = le32(dib, 32);
    if (width <= 0 || height <= 0) damaged(name, "unsupported icon bitmap");
    const size_t palette = bpp <= 8 ? 4u * (colours != 0 ? colours : 1u << bpp) : 0;
    const size_t pixel_offset = header_size + palette;
    // The entry's own size, which need not be its directory's, is checked before it is decoded:
    // against the directory's, and against the bytes that hold its mask and, for the
    // uncompressed forms, its colour rows.
    check_ico_entry(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), listed_w, listed_h, name);
    const size_t mask_row = (static_cast<size_t>(width) + 31) / 32 * 4;
    if (bpp != 32 && dib.size() < pixel_offset + mask_row * height) damaged(name, "its mask is missing");
    const std::uint32_t compression = le32(dib, 16);
    if (compression == 0 || compression == 3) {
        const size_t colour_rows = (static_cast<size_t>(width) * bpp + 31) / 32 * 4 * static_cast<size_t>(height);
        const size_t first = pixel_offset + (compression == 3 && header_size == 40 ? 12 : 0);
        if (dib.size() < first + colour_rows) cannot_hold(name, dib.size() - std::min(first, dib.size()), width, height);
    }
    std::string file = "BM";
    const std::uint32_t file_size = static_cast<std::uint32_t>(14 + dib.size());
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + pixel_offset);
    for (std::uint32_t v : {file_size, 0u, offset})
        for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
    file.append(dib);
    const std::uint32_t half = static_cast<std::uint32_t>(height);
    for (int i = 0; i < 4; ++i) file[14 + 8 + i] = static_cast<char>((half >> (8 * i)) & 0xFF);
    Raster colour = decode_with_mupdf(file, name, 2 * MAX_IMAGE_PIXELS);
    if (colour.width != width || colour.height != height) damaged(name, "its bitmap does not match its header");
    Raster out = blank(width, height, "RGBA", 4);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
        const std::uint8_t* c = &colour.pixels[i * colour.bands];
        std::uint8_t* o = &out.pixels[i * 4];
        if (colour.bands >= 3) std::copy(c, c + 3, o);
        else o[0] = o[1] = o[2] = c[0];
        o[3] = 255;
    }
    // Rows are stored bottom up.
    if (bpp == 32) {
        need(dib, pixel_offset + n * 4, name);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                out.pixels[(static_cast<size_t>(height - 1 - row) * width + x) * 4 + 3] =
                    static_cast<std::uint8_t>(dib[pixel_offset + (static_cast<size_t>(row) * width + x) * 4 + 3]);
    } else {
        const size_t mask = dib.size() - mask_row * height;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                const bool transparent = (u8(dib, mask + row * mask_row + x / 8) >> (7 - x % 8)) & 1;
                out.pixels[(static_cast<size_t>(height - 1 - row) * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
    }
    return out;
}

}  // namespace

Raster decode_ico(std::string_view b, const std::string& name) {
    need(b, 6, name);
    const std::uint32_t count = le16(b, 4);
    need(b, 6 + 16u * count, name);
    size_t best = 0;
    std::uint32_t best_w = 0, best_h = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t w = u8(b, 6 + 16 * i) != 0 ? u8(b, 6 + 16 * i) : 256;
        const std::uint32_t h = u8(b, 7 + 16 * i) != 0 ? u8(b, 7 + 16 * i) : 256;
        if (w * h >= best_w * best_h) best_w = w, best_h = h, best = i;
    }
    const size_t size = le32(b, 6 + 16 * best + 8), offset = le32(b, 6 + 16 * best + 12);
    if (offset > b.size() || size > b.size() - offset) damaged(name, "an entry lies outside the file");
    const std::string_view entry = b.substr(offset, size);
    // A PNG entry is read at its own size, which the pixel bound and its data's check cover.
    if (entry.substr(0, 8) == "\x89PNG\r\n\x1a\n") return decode(entry, name);
    return ico_bitmap(entry, best_w, best_h, name);
}

}  // namespace zanth_tessel::image
