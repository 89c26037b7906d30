/*
 * Turns picture bytes into Rasters and computes on their pixels. decode() identifies the format,
 * checks for some formats that the data can fill the picture, and passes the bytes to MuPDF, to
 * one of the project's own decoders or to the image codec. image_mode() answers from a few header
 * bytes where these suffice and otherwise decodes the whole picture. The pixel operations leave
 * their input untouched and return a new result, and the encoders refuse modes they cannot write
 * before they call the codec.
 */
#include "formats/image/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/image/bmp_rle.hpp"
#include "formats/image/byte_reader.hpp"
#include "formats/image/image_errors.hpp"
#include "formats/image/image_codec.hpp"
#include "formats/image/image_file.hpp"
#include "formats/image/jpeg_scan.hpp"
#include "formats/image/legacy_decoders.hpp"
#include "formats/image/mupdf_decoder.hpp"
#include "formats/image/vips/vips_image.hpp"
#include "formats/image/vips/vips_setup.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// A read past the end gives 0, so the header probes below need no length checks of their own.
unsigned byte_at(std::string_view b, size_t at) { return at < b.size() ? static_cast<unsigned char>(b[at]) : 0; }

unsigned le16_at(std::string_view b, size_t at) { return byte_at(b, at) | byte_at(b, at + 1) << 8; }
std::uint32_t le32_at(std::string_view b, size_t at) { return le16_at(b, at) | std::uint32_t(le16_at(b, at + 2)) << 16; }

// MuPDF fills what a cut bitmap lacks, and only warns, after taking room for all of it: a bitmap
// whose rows (or run-length codes) do not reach every pixel is refused before it is decoded.
void check_bmp_covers(std::string_view b, const std::string& name) {
    const std::uint32_t offset = le32_at(b, 10), header_size = le32_at(b, 14);
    // The 12-byte header stores width and height in 16 bits each and has no compression field, so
    // the later fields sit at other offsets.
    const bool core = header_size == 12;
    const std::uint64_t width = core ? le16_at(b, 18) : le32_at(b, 18);
    const std::int64_t signed_height = core ? le16_at(b, 20) : static_cast<std::int32_t>(le32_at(b, 22));
    // A negative height only marks rows stored from the top down. In 64 bits even -2147483648 can
    // be negated.
    const std::uint64_t height = static_cast<std::uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    const std::uint32_t bpp = le16_at(b, core ? 24 : 28), compression = core ? 0 : le32_at(b, 30);
    // The offset is clamped because substr throws when it starts past the end; such a file is left
    // with empty data.
    const std::string_view data = b.substr(std::min<std::size_t>(offset, b.size()));
    bool short_data = false;
    if (compression == 0 || compression == 3) {
        // Each row is padded to a multiple of four bytes: 10 pixels of 24 bits take (240 + 31) /
        // 32 * 4 = 32 bytes, not 30. Compression 3 only adds colour masks, so its rows are
        // measured the same way.
        short_data = data.size() < (width * bpp + 31) / 32 * 4 * height;
    } else if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
        // Run-length codes are walked (not drawn) to count the pixels they reach.
        short_data = bmp_rle_pixels(data, width, height, compression == 2) < width * height;
    }
    if (short_data)
        throw OSError("cannot decode '" + name + "': " + std::to_string(b.size() - std::min<std::size_t>(offset, b.size())) +
                      " bytes of data cannot hold its " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
}

// The same for PBM, PGM and PPM: the binary forms hold each sample in one or two bytes (a bit for
// PBM), the plain forms at least a digit each (and a space between for PGM and PPM). Returns the
// bytes the decoder is given: a binary picture ends with its pixels, and what follows them (MuPDF
// reads on for a second picture and fails) is left out, as the reference reader ignores it.
std::string_view check_pnm_covers(std::string_view b, const std::string& name) {
    const char kind = b.size() > 1 ? b[1] : 0;
    std::size_t at = 2;
    std::uint64_t fields[3] = {0, 0, 1};
    const int count = kind == '1' || kind == '4' ? 2 : 3;
    for (int i = 0; i < count; ++i) {
        // Goes round again after a comment, since more white space or another comment may follow
        // it.
        for (;;) {
            while (at < b.size() && (b[at] == ' ' || (b[at] >= '\t' && b[at] <= '\r'))) ++at;
            if (at >= b.size() || b[at] != '#') break;
            while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
        }
        // At most ten digits are taken, so the field itself cannot overflow 64 bits.
        const std::size_t start = at;
        fields[i] = 0;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9' && at - start < 10) fields[i] = fields[i] * 10 + (b[at++] - '0');
        if (at == start) return b;  // the decoder says what is wrong
    }
    const std::uint64_t width = fields[0], height = fields[1], samples = width * height * (kind == '3' || kind == '6' ? 3 : 1);
    // One white space byte parts the header from the pixels, hence at + 1; a file that ends with
    // its header holds 0 bytes.
    const std::uint64_t held = b.size() - std::min(b.size(), at + 1);
    std::uint64_t need = 0;
    // Bitmap rows end on a whole byte, so 10 pixels take 2 bytes. The plain forms with n samples
    // need n digits and n - 1 separators, 11 bytes for a 3x2 grey picture; zero samples are set
    // apart because 2 * 0 - 1 would wrap round.
    if (kind == '4') need = (width + 7) / 8 * height;
    else if (kind == '5' || kind == '6') need = samples * (fields[2] > 255 ? 2 : 1);
    else if (kind == '1') need = samples;
    else need = samples == 0 ? 0 : 2 * samples - 1;
    if (held < need)
        throw OSError("cannot decode '" + name + "': " + std::to_string(held) + " bytes of data cannot hold its " +
                      std::to_string(width) + "x" + std::to_string(height) + " pixels");
    const bool binary = kind == '4' || kind == '5' || kind == '6';
    // A 2x2 "P5" picture whose header digits end at byte 10 keeps 10 + 1 + 4 = 15 bytes. Plain
    // forms are passed on whole, as their length does not follow from the size.
    return binary ? b.substr(0, at + 1 + need) : b;
}

// Bit depth and colour type are at fixed places because the IHDR chunk comes first in a PNG. Only
// for grey does the depth change the mode; an unknown type gives an empty string.
std::string png_mode(std::string_view b) {
    const unsigned depth = byte_at(b, 24), type = byte_at(b, 25);
    switch (type) {
        case 0: return depth == 1 ? "1" : depth == 16 ? "I" : "L";
        case 2: return "RGB";
        case 3: return "P";
        case 4: return "LA";
        case 6: return "RGBA";
        default: return "";
    }
}

// The component count of the first frame header, found as the decoder finds it (past stray bytes).
std::string jpeg_mode(std::string_view b) {
    const std::optional<JpegScan> scan = scan_jpeg(ByteReader(b));
    if (!scan) return "";
    return scan->components == 1 ? "L" : scan->components == 3 ? "RGB" : scan->components == 4 ? "CMYK" : "";
}

std::string webp_mode(std::string_view b) {
    // The first chunk's name selects where the alpha flag is read: from the flags byte of VP8X, or
    // from the bits after the two 14-bit sizes of VP8L. The bytes must number at least 12, or
    // substr throws.
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return (byte_at(b, 20) & 0x10) ? "RGBA" : "RGB";
    if (chunk == "VP8L") return (byte_at(b, 24) & 0x10) ? "RGBA" : "RGB";
    return "RGB";
}

// Rounds and clamps before narrowing, so a bicubic overshoot of 260.4 becomes 255 and -3.2 becomes
// 0 instead of wrapping.
std::uint8_t clip8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Keys' cubic convolution weights (a = -0.5) for a sample at fraction t past a pixel centre.
void cubic_weights(double t, double w[4]) {
    const double a = -0.5;
    auto near = [&](double x) { return ((a + 2) * x - (a + 3)) * x * x + 1; };
    auto far = [&](double x) { return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a; };
    // The weights belong to the pixels at -1, 0, 1 and 2 from the base pixel and add up to 1. For
    // t = 0 they are 0, 1, 0, 0, which copies the pixel; for t = 0.5 they are -0.0625, 0.5625,
    // 0.5625, -0.0625.
    w[0] = far(1 + t);
    w[1] = near(t);
    w[2] = near(1 - t);
    w[3] = far(2 - t);
}

}  // namespace

std::string image_mode(std::string_view bytes, const std::string& name) {
    const ImageHeader header = identify(bytes, name);
    const std::string& f = header.format;
    if (f == "PNG") return png_mode(bytes);
    if (f == "JPEG" || f == "MPO") return jpeg_mode(bytes);
    if (f == "GIF") return "P";
    if (f == "WEBP") return webp_mode(bytes);
    if (f == "BMP" || f == "DIB") {
        const unsigned depth = byte_at(bytes, 28);
        return depth == 1 ? "1" : depth <= 8 ? "P" : depth == 32 ? "RGBA" : "RGB";
    }
    if (f == "PPM") {
        const char kind = bytes.size() > 1 ? bytes[1] : 0;
        return kind == '1' || kind == '4' ? "1" : kind == '2' || kind == '5' ? "L" : "RGB";
    }
    if (f == "XBM") return "1";
    // The mask joins the plain and the run-length form of colour-mapped pictures, types 1 and 9.
    // Other TGA types go on to the full decode at the end.
    if (f == "TGA" && (byte_at(bytes, 2) & 7) == 1) return "P";
    if (f == "PCX") {
        // One bit in several planes selects a palette colour, so only a single plane is a true
        // 1-bit picture.
        if (byte_at(bytes, 3) == 1) return byte_at(bytes, 65) == 1 ? "1" : "P";
        // 8 bits in one plane: a grey palette reads as L, any other as P.
        if (byte_at(bytes, 65) == 1) return decode(bytes, name).mode == "L" ? "L" : "P";
    }
    // TIFF and the rarer formats: what their decoders make of them.
    const Raster r = decode(bytes, name);
    return r.mode;
}

// The mode must match a listed name exactly: "RGBA" can go out as PNG but not as JPEG. Any format
// besides these two gives false.
bool can_save(const std::string& mode, const std::string& format) {
    static const char* const png[] = {"1", "L", "LA", "I", "I;16", "P", "RGB", "RGBA"};
    static const char* const jpeg[] = {"1", "L", "RGB", "RGBX", "CMYK", "YCbCr"};
    if (format == "PNG") return std::find(std::begin(png), std::end(png), mode) != std::end(png);
    if (format == "JPEG") return std::find(std::begin(jpeg), std::end(jpeg), mode) != std::end(jpeg);
    return false;
}

Raster decode(std::string_view bytes, const std::string& name) {
    const ImageHeader header = identify(bytes, name);
    if (header.format == "BMP") check_bmp_covers(bytes, name);
    // MuPDF gets the trimmed view, not `bytes`, and the size it reads itself is held against twice
    // MAX_IMAGE_PIXELS.
    if (header.format == "PPM") return decode_with_mupdf(check_pnm_covers(bytes, name), name, 2 * MAX_IMAGE_PIXELS);
    if (header.format == "BMP" || header.format == "JPEG2000") return decode_with_mupdf(bytes, name, 2 * MAX_IMAGE_PIXELS);
    if (header.format == "ICO") return decode_ico(bytes, name);
    if (header.format == "TGA") return decode_tga(bytes, name);
    if (header.format == "PCX") return decode_pcx(bytes, name);
    if (header.format == "XBM") return decode_xbm(bytes, name);
    // A format that was identified but has no branch above and no place in this list is refused by
    // name.
    static const char* const decodable[] = {"PNG", "JPEG", "MPO", "GIF", "TIFF", "WEBP"};
    if (std::find(std::begin(decodable), std::end(decodable), header.format) == std::end(decodable))
        throw OSError("cannot decode " + header.format + " picture '" + name + "'");
    check_data_covers(bytes, header, name);
    // When a leaner copy of the JPEG is made, that copy is decoded and lives until the call
    // returns; otherwise the original bytes are used.
    if (header.format == "JPEG" || header.format == "MPO")
        if (std::optional<std::string> lean = jpeg_without_bulk_metadata(bytes)) return image_codec().decode(*lean, name);
    return image_codec().decode(bytes, name);
}

Raster cmyk_to_rgb(const Raster& cmyk) {
    if (cmyk.mode != "CMYK") return cmyk;
    Raster out{cmyk.width, cmyk.height, "RGB", 3, {}};
    out.pixels.resize(static_cast<size_t>(cmyk.width) * cmyk.height * 3);
    for (size_t i = 0, o = 0; i < cmyk.pixels.size(); i += 4, o += 3) {
        // Each colour is nk - ink * nk / 255, where the shifts divide by 255 with rounding. Ink
        // 100 with black 55 gives nk = 200, t = 20128, a quotient of 78 and so 122.
        const int nk = 255 - cmyk.pixels[i + 3];
        for (int b = 0; b < 3; ++b) {
            const int t = cmyk.pixels[i + b] * nk + 128;
            out.pixels[o + b] = static_cast<std::uint8_t>(nk - (((t >> 8) + t) >> 8));
        }
    }
    return out;
}

Raster flatten_on_white(const Raster& image) {
    if (image.mode != "RGBA" && image.mode != "LA") return image;
    // Alpha is the last band, so this is both the number of colour bands and alpha's index within
    // a pixel.
    const int colour = image.bands - 1;
    Raster out{image.width, image.height, colour == 1 ? "L" : "RGB", colour, {}};
    out.pixels.resize(static_cast<size_t>(image.width) * image.height * colour);
    for (size_t i = 0, o = 0; i < image.pixels.size(); i += image.bands, o += colour) {
        // Black at alpha 128 gives t = 255 * 127 + 128 = 32513 and so 127; alpha 0 gives 255
        // whatever the colour is.
        const int alpha = image.pixels[i + colour];
        for (int b = 0; b < colour; ++b) {
            // Blend over 255 in proportion to alpha, rounded as the reference library's paste.
            const int t = 255 * (255 - alpha) + image.pixels[i + b] * alpha + 128;
            out.pixels[o + b] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
        }
    }
    return out;
}

Raster to_grey(const Raster& image) {
    const Raster rgb = cmyk_to_rgb(image);
    Raster out{rgb.width, rgb.height, "L", 1, {}};
    out.pixels.resize(static_cast<size_t>(rgb.width) * rgb.height);
    for (size_t i = 0, o = 0; o < out.pixels.size(); i += rgb.bands, ++o) {
        // With one or two bands the first is already grey; alpha is dropped here, as it is for
        // RGBA below, not blended.
        if (rgb.bands < 3) {
            out.pixels[o] = rgb.pixels[i];
        } else {
            // The weights add up to 65536, so white stays 255. Pure red gives 255 * 19595 =
            // 4996725, which rounds to 76.
            const std::uint32_t v = rgb.pixels[i] * 19595u + rgb.pixels[i + 1] * 38470u + rgb.pixels[i + 2] * 7471u;
            out.pixels[o] = static_cast<std::uint8_t>((v + 0x8000u) >> 16);
        }
    }
    return out;
}

double standard_deviation(const Raster& grey) {
    if (grey.pixels.empty()) return std::nan("");
    // Counting the values first keeps the sum exact and leaves just 256 terms to add in floating
    // point, so pixel order has no effect. One 0 and one 255 give a mean and a deviation of 127.5.
    // An empty picture gives NaN.
    std::uint64_t count[256] = {0};
    std::uint64_t sum = 0;
    for (std::uint8_t v : grey.pixels) {
        ++count[v];
        sum += v;
    }
    const double n = static_cast<double>(grey.pixels.size());
    const double mean = static_cast<double>(sum) / n;
    double squares = 0;
    for (int v = 0; v < 256; ++v) squares += static_cast<double>(count[v]) * (v - mean) * (v - mean);
    return std::sqrt(squares / n);
}

Raster affine_bicubic(const Raster& source, const double k[6], int width, int height) {
    Raster out{width, height, source.mode, source.bands, {}};
    out.pixels.assign(static_cast<size_t>(width) * height * source.bands, 0);
    const int w = source.width, h = source.height, bands = source.bands;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The mapping is applied to the centre of the output pixel, hence the halves; they are
            // taken off again below to count from source pixel centres. Under the identity x = 3
            // gives sx = 3.5, fx = 3 and fraction 0.
            const double sx = k[0] * (x + 0.5) + k[1] * (y + 0.5) + k[2];
            const double sy = k[3] * (x + 0.5) + k[4] * (y + 0.5) + k[5];
            // Written as a negation so that NaN coordinates are skipped too; a skipped pixel keeps
            // the zeros assigned above.
            if (!(sx >= 0 && sx < w && sy >= 0 && sy < h)) continue;
            const double fx = sx - 0.5, fy = sy - 0.5;
            // floor, not a cast, because fx goes down to -0.5 at the left edge: there the base is
            // -1 and the fraction 0.5.
            const double ix = std::floor(fx), iy = std::floor(fy);
            double wx[4], wy[4];
            cubic_weights(fx - ix, wx);
            cubic_weights(fy - iy, wy);
            int cols[4], rows[4];
            for (int i = 0; i < 4; ++i) {
                // The 4x4 window may hang over the border, where the edge pixel is repeated: for
                // ix = -1 the columns -2, -1, 0, 1 become 0, 0, 0, 1 in a source at least two
                // wide.
                cols[i] = std::clamp(static_cast<int>(ix) - 1 + i, 0, w - 1);
                rows[i] = std::clamp(static_cast<int>(iy) - 1 + i, 0, h - 1);
            }
            std::uint8_t* dst = &out.pixels[(static_cast<size_t>(y) * width + x) * bands];
            for (int b = 0; b < bands; ++b) {
                double v = 0;
                for (int j = 0; j < 4; ++j) {
                    const std::uint8_t* row = &source.pixels[static_cast<size_t>(rows[j]) * w * bands];
                    double line = 0;
                    for (int i = 0; i < 4; ++i) line += wx[i] * row[static_cast<size_t>(cols[i]) * bands + b];
                    v += wy[j] * line;
                }
                // Rounded only once, after both directions are summed, so no error from a rounded
                // row enters the result.
                dst[b] = clip8(v);
            }
        }
    }
    return out;
}

std::string encode_png(const Raster& image) {
    if (image.mode == "CMYK") throw OSError("cannot write mode CMYK as PNG");
    return image_codec().encode(image, true);
}

std::string encode_jpeg(const Raster& image) {
    // "RGBA" and "LA" are refused with an OSError, so a caller has to flatten such a picture
    // first; "CMYK" passes.
    if (!can_save(image.mode, "JPEG")) throw OSError("cannot write mode " + image.mode + " as JPEG");
    return image_codec().encode(image, false);
}

}  // namespace zanth_tessel::image
