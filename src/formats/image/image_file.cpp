/*
 * Recognises a picture from its leading bytes and writes its frames out one by one or all
 * together. identify() offers the bytes to a fixed list of header readers, takes the first header
 * returned and bounds its canvas before any pixel is decoded. That header then steers
 * check_data_covers(), encode_frame() and encode_frames(), which walk the bytes again, so they
 * must be given the same bytes the header came from. GIF frames come from a GifPlayer, a TIFF page
 * is decoded alone where tiff_page_alone() yields a copy, and the other supported cases go to
 * image_codec().
 */
#include "formats/image/image_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "formats/image/apng_check.hpp"
#include "formats/image/byte_reader.hpp"
#include "formats/image/gif_player.hpp"
#include "formats/image/gif_scan.hpp"
#include "formats/image/image_codec.hpp"
#include "formats/image/image_errors.hpp"
#include "formats/image/jpeg_scan.hpp"
#include "formats/image/tiff_page_view.hpp"
#include "formats/image/tiff_pages.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::image {
namespace {

using Header = std::optional<ImageHeader>;

// A count below 1 becomes 1, so a WebP without animation or a PSD without layers is still one
// picture. The pixel total assumes frames of equal size; the readers that know better overwrite
// it.
Header make(std::string format, std::uint64_t w, std::uint64_t h, int frames = 1) {
    frames = std::max(frames, 1);
    return ImageHeader{std::move(format), w, h, frames, w * h * static_cast<std::uint64_t>(frames)};
}

// --- PNG and APNG -------------------------------------------------------------------------
// The frames an animated PNG holds: one per frame control chunk, plus the default image when
// image data comes before the first of them. The walk ends at IEND or at a cut chunk.
int apng_frames_held(const ByteReader& b) {
    // An IDAT before any fcTL is a picture outside the animation: IDAT, fcTL, fcTL gives 3, while
    // fcTL, IDAT, fcTL gives 2 because the first fcTL already describes that image data.
    int frames = 0;
    bool fctl_seen = false, default_image = false;
    std::size_t at = 8;
    // The loop tests whether the four length bytes exist, not their value, so an empty chunk is
    // stepped over like any other.
    while (auto len = b.be32(at)) {
        // Asks for the chunk's data and its 4-byte checksum. It also has to come before the substr
        // below, which throws when it starts past the end.
        if (!b.has(at + 8, std::size_t(*len) + 4)) break;
        std::string_view type = b.view().substr(at + 4, 4);
        if (type == "fcTL") {
            fctl_seen = true;
            ++frames;
        } else if (type == "IDAT" && !fctl_seen) {
            default_image = true;
        } else if (type == "IEND") {
            break;
        }
        // Length, type and checksum take 4 bytes each: the 13-byte IHDR at 8 is followed by a
        // chunk at 8 + 13 + 12 = 33.
        at += std::size_t(*len) + 12;
    }
    return frames + (default_image ? 1 : 0);
}

// IHDR must be the first chunk, which fixes its type at 12, the width at 16 and the height at 20.
Header read_png(const ByteReader& b) {
    if (!b.starts(0, "\x89PNG\r\n\x1a\n") || !b.starts(12, "IHDR")) return std::nullopt;
    auto w = b.be32(16), h = b.be32(20);
    if (!w || !h) return std::nullopt;
    // Walk to the first image data; the animation control chunk, when valid, gives the count.
    std::optional<std::uint32_t> frames;
    bool fctl_seen = false, default_image = false;
    std::size_t at = 8;
    for (;;) {
        auto len = b.be32(at);
        // A file that ends before its first image data is not taken for a PNG at all, and the
        // later readers get their turn.
        if (!len || !b.has(at + 8, std::size_t(*len) + 4)) return std::nullopt;
        std::string_view type = b.view().substr(at + 4, 4);
        if (type == "acTL") {
            auto n = b.be32(at + 8);
            // A count of zero or above 2^31 is ignored, and the file is then treated as a still
            // picture unless another acTL is valid.
            if (n && *n > 0 && *n <= 0x80000000u) frames = *n;
        } else if (type == "fcTL") {
            fctl_seen = true;
        } else if (type == "IDAT") {
            // The default image adds a frame only when a valid acTL came first and no fcTL claims
            // it. The walk stops here, so an acTL after the image data has no effect.
            default_image = frames && !fctl_seen;
            break;
        } else if (type == "IEND") {
            return std::nullopt;
        }
        at += std::size_t(*len) + 12;
    }
    // The cap at 2^30 keeps the cast to int, and the extra frame after it, in range for counts up
    // to 2^31.
    int n = frames ? static_cast<int>(std::min<std::uint32_t>(*frames, 1u << 30)) + (default_image ? 1 : 0) : 1;
    Header header = make("PNG", *w, *h, n);
    // The count is the file's claim; the work is what it holds.
    if (n > 1) header->frame_pixels = *w * std::uint64_t(*h) * std::uint64_t(std::min(n, apng_frames_held(b)));
    // n_frames keeps the claimed count even when fewer frames are held; encode_frames() compares
    // the two and fails on a shortfall.
    return header;
}

// --- JPEG and MPO -------------------------------------------------------------------------
Header read_jpeg(const ByteReader& b) {
    if (!b.starts(0, "\xff\xd8\xff")) return std::nullopt;
    auto scan = scan_jpeg(b);
    if (!scan) return std::nullopt;
    // A picture list with one entry or none is an ordinary JPEG.
    if (scan->mpo.size() <= 1) return make("JPEG", scan->width, scan->height);
    Header header = make("MPO", scan->width, scan->height, static_cast<int>(scan->mpo.size()));
    // Each picture at its own size; one whose header does not read at the first one's.
    header->frame_pixels = 0;
    // Pictures of 4000x3000 and 1000x750 add up to 12,750,000 pixels, where make() had counted the
    // first size twice.
    for (std::size_t i = 0; i < scan->mpo.size(); ++i) {
        std::optional<std::string_view> stream = mpo_stream(b.view(), *scan, i);
        std::optional<JpegScan> entry = stream ? scan_jpeg(ByteReader(*stream)) : std::nullopt;
        header->frame_pixels += entry ? std::uint64_t(entry->width) * entry->height
                                      : std::uint64_t(scan->width) * scan->height;
    }
    return header;
}

// --- GIF ----------------------------------------------------------------------------------
Header read_gif(const ByteReader& b) {
    std::optional<GifScan> scan = scan_gif(b);
    if (!scan) return std::nullopt;
    // A failure is thrown, so it ends identify() instead of handing the file to the next reader.
    check_gif_frames(*scan, 0);  // the first frame is read at open
    Header header = make("GIF", scan->width, scan->height, static_cast<int>(scan->frames.size()));
    header->frame_pixels = 0;
    // The sum replaces make()'s product, because a frame may decode more pixels than the screen
    // shows.
    for (const GifFrame& frame : scan->frames) header->frame_pixels += gif_frame_cost(frame, *scan);
    return header;
}

// --- TIFF ---------------------------------------------------------------------------------
Header read_tiff(const ByteReader& b) {
    std::optional<TiffChain> chain = walk_tiff(b);
    if (!chain) return std::nullopt;
    // Counts the directories found even when the chain is cut; the cut is reported only when
    // frames are encoded.
    Header header = make("TIFF", chain->width, chain->height, static_cast<int>(chain->directories.size()));
    header->frame_pixels = chain->pixels;
    return header;
}

// --- WebP ---------------------------------------------------------------------------------
Header read_webp(const ByteReader& b) {
    if (!b.starts(0, "RIFF") || !b.starts(8, "WEBP")) return std::nullopt;
    if (b.starts(12, "VP8X")) {
        // The canvas sides are stored less one in three bytes each, so a stored 639 means 640.
        auto flags = b.u8(20), w = b.le(24, 3), h = b.le(27, 3);
        if (!flags || !w || !h) return std::nullopt;
        int frames = 0;
        // Without the animation flag the count stays 0, which make() turns into 1.
        if (*flags & 0x02) {
            std::size_t at = 12;
            while (auto len = b.le32(at + 4)) {
                if (b.starts(at, "ANMF")) ++frames;
                at += 8 + *len + (*len & 1);
            }
        }
        return make("WEBP", *w + 1, *h + 1, frames);
    }
    if (b.starts(12, "VP8L")) {
        // Two 14-bit fields, each a side less one: 0x004AC18F holds 399 and 299, so the picture is
        // 400x300. Once these four bytes are known to exist, byte 20 before them does too, and it
        // can be read unchecked.
        auto bits = b.le32(21);
        if (!bits || *b.u8(20) != 0x2F) return std::nullopt;
        return make("WEBP", (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (b.starts(12, "VP8 ")) {
        // Unlike the other two layouts, the sides are stored as they are. The mask drops the top
        // two bits, which hold a scaling hint.
        auto w = b.le16(26), h = b.le16(28);
        if (!w || !h || !b.starts(23, "\x9d\x01\x2a")) return std::nullopt;
        return make("WEBP", *w & 0x3FFF, *h & 0x3FFF);
    }
    return std::nullopt;
}

// --- the single-frame formats ----------------------------------------------------------------
Header read_bmp(const ByteReader& b) {
    if (!b.starts(0, "BM")) return std::nullopt;
    auto size = b.le32(14);
    if (!size) return std::nullopt;
    // The 12-byte header stores its sides in 16 bits; the longer ones use 32.
    if (*size == 12) {
        auto w = b.le16(18), h = b.le16(20);
        if (!w || !h) return std::nullopt;
        return make("BMP", *w, *h);
    }
    if (*size != 40 && *size != 52 && *size != 56 && *size != 64 && *size != 108 && *size != 124) return std::nullopt;
    auto w = b.le32(18), h = b.le32(22);
    if (!w || !h) return std::nullopt;
    // A negative height marks rows stored top down, and only its magnitude counts: 0xFFFFFF9C is
    // -100, so 100 rows. Widening to 64 bits before negating keeps the lowest 32-bit value from
    // overflowing.
    std::int32_t hs = static_cast<std::int32_t>(*h);
    return make("BMP", *w, hs < 0 ? std::uint64_t(-std::int64_t(hs)) : std::uint64_t(hs));
}

// A bitmap without the 14-byte file header, so each field lies 14 bytes earlier than in read_bmp.
// There is no signature; the header size alone decides.
Header read_dib(const ByteReader& b) {
    auto size = b.le32(0);
    if (!size || (*size != 12 && *size != 40 && *size != 64 && *size != 108 && *size != 124)) return std::nullopt;
    auto w = *size == 12 ? b.le16(4) : b.le32(4);
    auto h = *size == 12 ? b.le16(6) : b.le32(8);
    if (!w || !h) return std::nullopt;
    std::int32_t hs = static_cast<std::int32_t>(*h);
    return make("DIB", *w, hs < 0 ? std::uint64_t(-std::int64_t(hs)) : std::uint64_t(hs));
}

Header read_ico(const ByteReader& b) {
    bool ico = b.starts(0, std::string_view("\0\0\1\0", 4));
    if (!ico && !b.starts(0, std::string_view("\0\0\2\0", 4))) return std::nullopt;
    auto count = b.le16(4);
    // The whole directory of 16-byte entries must be present, which is what lets the loop read its
    // bytes unchecked.
    if (!count || *count == 0 || !b.has(6, 16u * *count)) return std::nullopt;
    std::uint64_t w = 0, h = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::uint64_t ew = *b.u8(6 + 16 * i), eh = *b.u8(7 + 16 * i);
        // A side is one byte, and 0 stands for 256.
        if (ew == 0) ew = 256;
        if (eh == 0) eh = 256;
        // Keeps the entry with the largest area, the earlier one on a tie: 16x16, 0x0 and 48x48
        // give 256x256.
        if (ew * eh > w * h) w = ew, h = eh;
    }
    return make(ico ? "ICO" : "CUR", w, h);
}

// Only the signature is read; no icon inside is parsed, so the size is reported as 0x0.
Header read_icns(const ByteReader& b) {
    if (!b.starts(0, "icns")) return std::nullopt;
    return make("ICNS", 0, 0);
}

// P1..P6: magic, then width, height (and maxval) as decimal tokens; '#' starts a comment.
Header read_ppm(const ByteReader& b) {
    if (!b.starts(0, "P")) return std::nullopt;
    auto kind = b.u8(1);
    if (!kind || *kind < '1' || *kind > '6') return std::nullopt;
    std::string_view d = b.view();
    std::size_t at = 2;
    std::uint64_t dims[2];
    for (auto& dim : dims) {
        // After a comment the scan starts over, since more blanks or another comment may stand
        // before the number.
        for (;;) {
            while (at < d.size() && (d[at] == ' ' || (d[at] >= '\t' && d[at] <= '\r'))) ++at;
            if (at < d.size() && d[at] == '#') {
                while (at < d.size() && d[at] != '\n' && d[at] != '\r') ++at;
                continue;
            }
            break;
        }
        std::size_t start = at;
        dim = 0;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9' && at - start < 10) dim = dim * 10 + (d[at++] - '0');
        // Anything but a digit where a side should start means the file is declined.
        if (at == start) return std::nullopt;
    }
    return make("PPM", dims[0], dims[1]);
}

Header read_pcx(const ByteReader& b) {
    auto magic = b.u8(0), version = b.u8(1);
    if (!magic || *magic != 10 || !version || (*version != 0 && *version != 2 && *version != 3 && *version != 5))
        return std::nullopt;
    auto x0 = b.le16(4), y0 = b.le16(6), x1 = b.le16(8), y1 = b.le16(10), bits = b.u8(3), planes = b.u8(65);
    if (!x0 || !y0 || !x1 || !y1 || !bits || !planes) return std::nullopt;
    // The corners are inclusive: columns 0 to 639 are 640 wide, and equal corners make one pixel.
    // Declining reversed corners first keeps the subtraction below from going under zero.
    if (*x1 + 1 <= *x0 || *y1 + 1 <= *y0) return std::nullopt;
    bool known = (*bits == 1 && (*planes == 1 || *planes == 2 || *planes == 4)) ||
                 (*version == 5 && *bits == 8 && (*planes == 1 || *planes == 3));
    // This throws instead of declining, so a file with a plausible PCX header but an unfamiliar
    // depth is not offered to the later readers.
    if (!known) throw OSError("unknown PCX mode");
    return make("PCX", *x1 + 1 - *x0, *y1 + 1 - *y0);
}

// TGA has no signature: the header fields must be a combination the reader knows.
Header read_tga(const ByteReader& b) {
    // With 18 bytes present, the header fields below can be read unchecked.
    if (!b.has(0, 18)) return std::nullopt;
    std::uint32_t map_type = *b.u8(1), type = *b.u8(2), depth = *b.u8(16), flags = *b.u8(17);
    std::uint32_t w = *b.le16(12), h = *b.le16(14);
    if (map_type > 1 || w == 0 || h == 0) return std::nullopt;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return std::nullopt;
    // The low three bits give the kind and 8 marks run-length coding, so types 2 and 10 are both
    // kind 2 and share the same depth rules.
    std::uint32_t kind = type & 7;
    bool known = (type == 1 || type == 9 || type == 2 || type == 10 || type == 3 || type == 11) &&
                 ((kind == 1 && depth == 8) || (kind == 3 && (depth == 1 || depth == 8 || depth == 16)) ||
                  (kind == 2 && (depth == 16 || depth == 24 || depth == 32)));
    if (!known) return std::nullopt;
    // Bit 5 picks top-down rows and may be either way; bit 4, for right-to-left columns, must be
    // clear.
    std::uint32_t orientation = flags & 0x30;
    if (orientation != 0 && orientation != 0x20) return std::nullopt;
    if (map_type == 1) {
        std::uint32_t map_depth = *b.u8(7);
        if (map_depth != 16 && map_depth != 24 && map_depth != 32) return std::nullopt;
    }
    return make("TGA", w, h);
}

Header read_psd(const ByteReader& b) {
    // A version that lies past the end compares unequal to 1, so a file that short is declined as
    // well.
    if (!b.starts(0, "8BPS") || b.be16(4) != 1u) return std::nullopt;
    auto h = b.be32(14), w = b.be32(18);
    if (!h || !w) return std::nullopt;
    // Colour mode data, image resources, then the layer and mask section with the layer count.
    std::size_t at = 26;
    // Each of the two sections is a 4-byte length and its data. If a length is missing, the size
    // is already known, and the file counts as one picture.
    for (int skip = 0; skip < 2; ++skip) {
        auto len = b.be32(at);
        if (!len) return make("PSD", *w, *h);
        at += 4 + std::size_t(*len);
    }
    int layers = 0;
    auto section = b.be32(at);
    if (section && *section != 0) {
        auto info = b.be32(at + 4);
        auto count = b.be16(at + 8);
        // The layer count is signed, and a negative one says something about transparency, not
        // number: 0xFFFD is -3, so three layers.
        if (info && *info != 0 && count) layers = std::abs(static_cast<std::int16_t>(*count));
    }
    return make("PSD", *w, *h, layers);
}

// "#define name_width N" and "#define name_height N" at the start of the file.
Header read_xbm(const ByteReader& b) {
    // Limits the search to the first 512 bytes, so a file that merely starts with a #define is not
    // scanned to its end.
    std::string_view d = b.view().substr(0, 512);
    std::size_t start = d.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos || d.substr(start, 7) != "#define") return std::nullopt;
    // Takes the first place the key occurs and needs a digit after the blanks: in "#define
    // icon_width 16", "_width" yields 16.
    auto number_after = [&](std::string_view key) -> std::optional<std::uint64_t> {
        std::size_t k = d.find(key);
        if (k == std::string_view::npos) return std::nullopt;
        std::size_t at = k + key.size();
        while (at < d.size() && (d[at] == ' ' || d[at] == '\t')) ++at;
        std::uint64_t v = 0;
        std::size_t digits = at;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9' && at - digits < 10) v = v * 10 + (d[at++] - '0');
        if (at == digits) return std::nullopt;
        return v;
    };
    auto w = number_after("_width"), h = number_after("_height");
    if (!w || !h) return std::nullopt;
    return make("XBM", *w, *h);
}

Header read_xpm(const ByteReader& b) {
    if (!b.starts(0, "/* XPM */")) return std::nullopt;
    std::string_view d = b.view();
    // Each quote is tried as the start of the values string, closing quotes included; text that
    // does not fit is passed over.
    for (std::size_t q = d.find('"'); q != std::string_view::npos; q = d.find('"', q + 1)) {
        std::uint64_t v[4] = {};
        std::size_t at = q + 1;
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            std::size_t digits = at;
            while (at < d.size() && d[at] >= '0' && d[at] <= '9' && at - digits < 10) v[i] = v[i] * 10 + (d[at++] - '0');
            // Each of the first three numbers must be followed by a space; nothing is asked after
            // the fourth. "16 32 2 1" reads as width 16, height 32, 2 colours and 1 character per
            // pixel.
            if (i < 3) ok = at < d.size() && d[at++] == ' ';
        }
        if (!ok) continue;
        // Once a values string is found the file is held to be XPM, so an unsupported palette
        // throws instead of declining.
        if (v[2] > 256 || v[3] != 1) throw ValueError("cannot read this XPM file");
        return make("XPM", v[0], v[1]);
    }
    return std::nullopt;
}

Header read_jpeg2000(const ByteReader& b) {
    if (b.starts(0, "\xff\x4f\xff\x51")) {
        auto xs = b.be32(8), ys = b.be32(12), xo = b.be32(16), yo = b.be32(20);
        // The extents are measured from the grid origin and must lie beyond the image offset; this
        // check keeps the unsigned differences below from wrapping.
        if (!xs || !ys || !xo || !yo || *xs <= *xo || *ys <= *yo) return std::nullopt;
        return make("JPEG2000", *xs - *xo, *ys - *yo);
    }
    if (!b.starts(0, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12))) return std::nullopt;
    // The boxed form is searched for its header box by name, within the first 4096 bytes. Height
    // comes before width there.
    std::size_t ihdr = b.view().substr(0, 4096).find("ihdr");
    if (ihdr == std::string_view::npos) return std::nullopt;
    auto h = b.be32(ihdr + 4), w = b.be32(ihdr + 8);
    if (!h || !w) return std::nullopt;
    return make("JPEG2000", *w, *h);
}

Header read_dds(const ByteReader& b) {
    if (!b.starts(0, "DDS ")) return std::nullopt;
    // Height is stored before width here too.
    auto size = b.le32(4), h = b.le32(12), w = b.le32(16);
    if (!size || *size != 124 || !h || !w) return std::nullopt;
    return make("DDS", *w, *h);
}

using Reader = Header (*)(const ByteReader&);
// The order in which the reference library tries its readers; TGA, which has no signature, last.
constexpr Reader kReaders[] = {read_bmp, read_dib,  read_gif,  read_jpeg,     read_ppm, read_png,  read_ico,
                               read_icns, read_pcx, read_psd, read_tiff, read_webp, read_xbm, read_xpm,
                               read_jpeg2000, read_dds, read_tga};

}  // namespace

// The limit is twice MAX_IMAGE_PIXELS, and a picture exactly at it passes.
void check_picture_pixels(std::uint64_t pixels) {
    if (pixels > 2 * MAX_IMAGE_PIXELS)
        throw DecompressionBombError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                                     std::to_string(2 * MAX_IMAGE_PIXELS) +
                                     " pixels, could be decompression bomb DOS attack.");
}

ImageHeader identify(std::string_view bytes, const std::string& name) {
    ByteReader b(bytes);
    // An empty result moves on to the next reader, while an exception from a reader leaves this
    // function at once. Reordering the list can therefore change both the format and the error a
    // file gets.
    for (Reader reader : kReaders) {
        Header header = reader(b);
        if (!header) continue;
        // Bounds one canvas, not the frame_pixels total.
        check_picture_pixels(header->width * header->height);
        return *header;
    }
    throw UnidentifiedImageError("cannot identify image file " + py::repr(name));
}

void check_data_covers(std::string_view bytes, const ImageHeader& header, const std::string& name) {
    const ByteReader b(bytes);
    std::uint64_t held = 0, need = 0;
    if (header.format == "PNG") {
        // The image data's bytes against its rows (a filter byte each) over deflate's best ratio.
        auto depth = b.u8(24), type = b.u8(25);
        // A header too short to judge passes here, as do formats without a rule below.
        if (!depth || !type) return;
        // Channels by PNG colour type: 3 for RGB, 2 for grey with alpha, 4 for RGBA, and 1 for
        // grey or palette.
        const std::uint64_t channels = *type == 2 ? 3 : *type == 4 ? 2 : *type == 6 ? 4 : 1;
        // Each row is rounded up to whole bytes, plus its filter byte: 1000x1000 in 8-bit RGB
        // needs 1000 * 3001 = 3,001,000 bytes.
        need = header.height * (1 + (header.width * channels * *depth + 7) / 8);
        for (std::size_t at = 8; auto len = b.be32(at);) {
            if (!b.has(at + 8, std::size_t(*len) + 4) || b.starts(at + 4, "IEND")) break;
            if (b.starts(at + 4, "IDAT")) held += *len;
            at += std::size_t(*len) + 12;
        }
        // At 1032 to 1, those 3,001,000 bytes need at least 2,908 bytes of image data; 2,907 fall
        // through to the error.
        if (held * 1032 >= need) return;
    } else if (header.format == "JPEG" || header.format == "MPO") {
        std::optional<JpegScan> scan = scan_jpeg(b);
        if (!scan || jpeg_data_may_hold(*scan, bytes.size())) return;
        held = bytes.size();
    } else {
        return;
    }
    throw OSError("cannot decode '" + name + "': " + std::to_string(held) + " bytes of data cannot hold its " +
                  std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels");
}

namespace {

// The pages before a cut are not the file's pages: a cut file fails, as a damaged page does.
void check_chain_whole(const TiffChain& chain) {
    // With three directories read before the cut, the message names page 4.
    if (chain.cut) throw OSError("TIFF page " + std::to_string(chain.directories.size() + 1) + " lies outside the file");
}

}  // namespace

std::string encode_frame(std::string_view bytes, const ImageHeader& header, int index) {
    if (index < 0 || index >= header.n_frames) throw IndexError("frame index out of range");
    const std::string& f = header.format;
    if (f == "TIFF") {
        std::optional<TiffChain> chain = walk_tiff(ByteReader(bytes));
        // The index is tested against this walk as well, because the directory lookup below relies
        // on it.
        if (!chain || index >= static_cast<int>(chain->directories.size())) throw OSError("broken TIFF file");
        check_chain_whole(*chain);
        std::uint64_t room = bytes.size();
        std::optional<TiffPageCopy> alone = tiff_page_alone(ByteReader(bytes), chain->little, chain->directories[index], room);
        if (alone) return decoded_tiff_page(std::move(*alone), static_cast<std::size_t>(index));
        // The chain is moved into the view, so everything that reads it has to come before this
        // line.
        TiffPageView pages(bytes, std::move(*chain));
        // The view supplies bytes for the wanted page, hence page 0 in the call.
        return image_codec().reencode_page(pages.page(static_cast<std::size_t>(index)), f, 0);
    }
    if (f == "GIF") {
        std::optional<GifScan> scan = scan_gif(ByteReader(bytes));
        if (!scan || index >= static_cast<int>(scan->frames.size())) throw OSError("broken GIF file");
        // Runs before the scan is moved into the player and before any frame is decoded.
        check_gif_frames(*scan, static_cast<std::size_t>(index));
        GifPlayer player(std::move(*scan));
        // The player gives frames in order only, so reaching frame 3 means playing and dropping 0,
        // 1 and 2.
        for (int i = 0; i < index; ++i) player.next();
        return player.next();
    }
    if (f == "WEBP") return image_codec().reencode_page(bytes, f, index);
    if (f == "PNG") {
        check_apng_frames(bytes);
        return image_codec().apng_frame_png(bytes, index);
    }
    if (f == "MPO") {
        auto scan = scan_jpeg(ByteReader(bytes));
        if (!scan || index >= static_cast<int>(scan->mpo.size())) throw OSError("broken MPO file");
        std::optional<std::string_view> stream = mpo_stream(bytes, *scan, static_cast<std::size_t>(index));
        if (!stream) throw ValueError("No data found for frame");
        check_mpo_picture(*stream, static_cast<std::size_t>(index));
        return image_codec().reencode_jpeg(*stream, 75);
    }
    // Formats with no case above, JPEG and BMP among them, end here even for frame 0.
    throw KeyError(py::repr(f));
}

std::vector<std::string> encode_frames(std::string_view bytes, const ImageHeader& header) {
    if (header.format == "WEBP") return image_codec().reencode_pages(bytes, header.format, header.n_frames);
    std::vector<std::string> frames;
    if (header.format == "GIF") {
        std::optional<GifScan> scan = scan_gif(ByteReader(bytes));
        if (!scan) throw OSError("broken GIF file");
        check_gif_frames(*scan, scan->frames.size());
        // One player serves the whole loop. Calling encode_frame() for each of 10 frames would
        // play 1 + 2 + ... + 10 = 55 instead of 10.
        GifPlayer player(std::move(*scan));
        frames.reserve(player.size());
        for (std::size_t i = 0; i < player.size(); ++i) frames.push_back(player.next());
        return frames;
    }
    if (header.format == "TIFF") {
        std::optional<TiffChain> chain = walk_tiff(ByteReader(bytes));
        if (!chain) throw OSError("broken TIFF file");
        check_chain_whole(*chain);
        // The byte order and the directories are copied out first, since the chain is moved into
        // the view and the loop still needs both.
        bool little = chain->little;
        std::vector<std::uint32_t> directories = chain->directories;
        TiffPageView pages(bytes, std::move(*chain));
        frames.reserve(pages.size());
        std::uint64_t room = bytes.size();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            std::optional<TiffPageCopy> alone = tiff_page_alone(ByteReader(bytes), little, directories[i], room);
            // The choice is made page by page, so one file can mix pages decoded alone with pages
            // sent through the codec.
            frames.push_back(alone ? decoded_tiff_page(std::move(*alone), i)
                                   : image_codec().reencode_page(pages.page(i), "TIFF", 0));
        }
        return frames;
    }
    if (header.format == "PNG") {
        // The header's count may be only a claim. A still PNG passes, as its image data counts as
        // one held frame.
        if (apng_frames_held(ByteReader(bytes)) < header.n_frames) throw OSError("Truncated File Read");
        check_apng_frames(bytes);
        return image_codec().apng_frames_png(bytes, header.n_frames);
    }
    if (header.format == "MPO") {
        // Every picture's size before the first is decoded.
        std::optional<JpegScan> scan = scan_jpeg(ByteReader(bytes));
        if (!scan) throw OSError("broken MPO file");
        for (std::size_t i = 0; i < scan->mpo.size(); ++i)
            if (std::optional<std::string_view> stream = mpo_stream(bytes, *scan, i)) check_mpo_picture(*stream, i);
    }
    frames.reserve(static_cast<std::size_t>(header.n_frames));
    // MPO frames are encoded here, each call scanning the file anew; a format encode_frame() has
    // no case for throws on the first pass.
    for (int i = 0; i < header.n_frames; ++i) frames.push_back(encode_frame(bytes, header, i));
    return frames;
}

}  // namespace zanth_tessel::image
