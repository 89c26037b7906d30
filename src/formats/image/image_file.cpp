#include "formats/image/image_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/image/image_codec.hpp"
#include "formats/image/image_errors.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::image {
namespace {

// Bounds-checked reads; a read past the end yields nullopt so that a truncated header is simply
// "not this format".
class Bytes {
public:
    explicit Bytes(std::string_view data) : d_(data) {}
    std::size_t size() const { return d_.size(); }
    bool has(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
    bool starts(std::size_t at, std::string_view s) const { return has(at, s.size()) && d_.substr(at, s.size()) == s; }
    std::optional<std::uint32_t> u8(std::size_t at) const {
        if (!has(at, 1)) return std::nullopt;
        return static_cast<unsigned char>(d_[at]);
    }
    std::optional<std::uint32_t> le16(std::size_t at) const { return le(at, 2); }
    std::optional<std::uint32_t> le32(std::size_t at) const { return le(at, 4); }
    std::optional<std::uint32_t> be16(std::size_t at) const { return be(at, 2); }
    std::optional<std::uint32_t> be32(std::size_t at) const { return be(at, 4); }
    std::optional<std::uint32_t> le(std::size_t at, int n) const {
        if (!has(at, n)) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d_[at + i]);
        return v;
    }
    std::optional<std::uint32_t> be(std::size_t at, int n) const {
        if (!has(at, n)) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d_[at + i]);
        return v;
    }
    std::string_view view() const { return d_; }

private:
    std::string_view d_;
};

using Header = std::optional<ImageHeader>;

Header make(std::string format, std::uint64_t w, std::uint64_t h, int frames = 1) {
    return ImageHeader{std::move(format), w, h, std::max(frames, 1)};
}

// --- PNG and APNG -------------------------------------------------------------------------
Header read_png(const Bytes& b) {
    if (!b.starts(0, "\x89PNG\r\n\x1a\n") || !b.starts(12, "IHDR")) return std::nullopt;
    auto w = b.be32(16), h = b.be32(20);
    if (!w || !h) return std::nullopt;
    // Walk to the first image data; the animation control chunk, when valid, gives the count.
    std::optional<std::uint32_t> frames;
    bool fctl_seen = false, default_image = false;
    std::size_t at = 8;
    for (;;) {
        auto len = b.be32(at);
        if (!len || !b.has(at + 8, std::size_t(*len) + 4)) return std::nullopt;
        std::string_view type = b.view().substr(at + 4, 4);
        if (type == "acTL") {
            auto n = b.be32(at + 8);
            if (n && *n > 0 && *n <= 0x80000000u) frames = *n;
        } else if (type == "fcTL") {
            fctl_seen = true;
        } else if (type == "IDAT") {
            default_image = frames && !fctl_seen;
            break;
        } else if (type == "IEND") {
            return std::nullopt;
        }
        at += std::size_t(*len) + 12;
    }
    int n = frames ? static_cast<int>(std::min<std::uint32_t>(*frames, 1u << 30)) + (default_image ? 1 : 0) : 1;
    return make("PNG", *w, *h, n);
}

// --- JPEG and MPO -------------------------------------------------------------------------
// The MP index of an APP2 "MPF" segment: the offsets and sizes of the pictures, or empty.
std::vector<std::pair<std::size_t, std::size_t>> mpo_entries(const Bytes& b, std::size_t seg, std::size_t seg_len) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t base = seg + 4;  // the TIFF header after "MPF\0"
    if (!b.starts(seg, std::string_view("MPF\0", 4)) || !b.has(base, 8)) return out;
    bool little = b.starts(base, "II");
    auto rd16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    auto ifd = rd32(base + 4);
    if (!ifd) return out;
    std::size_t at = base + *ifd;
    auto count = rd16(at);
    if (!count) return out;
    std::optional<std::uint32_t> images, entry_offset;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::size_t e = at + 2 + 12 * i;
        auto tag = rd16(e);
        if (!tag) return out;
        if (*tag == 0xB001) images = rd32(e + 8);
        if (*tag == 0xB002) entry_offset = rd32(e + 8);
    }
    if (!images || !entry_offset || *images < 2 || *images > 4096) return out;
    for (std::uint32_t i = 0; i < *images; ++i) {
        std::size_t e = base + *entry_offset + 16 * i;
        auto size = rd32(e + 4), offset = rd32(e + 8);
        if (!size || !offset) return {};
        out.emplace_back(i == 0 ? 0 : base + *offset, *size);
    }
    (void)seg_len;
    return out;
}

struct JpegScan {
    std::uint32_t width = 0, height = 0;
    std::vector<std::pair<std::size_t, std::size_t>> mpo;
};

std::optional<JpegScan> scan_jpeg(const Bytes& b) {
    if (!b.starts(0, "\xff\xd8\xff")) return std::nullopt;
    JpegScan scan;
    bool sof = false;
    std::size_t at = 2;
    while (b.has(at, 4)) {
        if (*b.u8(at) != 0xFF) return std::nullopt;
        std::uint32_t marker = *b.u8(at + 1);
        if (marker == 0xFF) { ++at; continue; }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { at += 2; continue; }
        auto len = b.be16(at + 2);
        if (!len || *len < 2) return std::nullopt;
        std::size_t seg = at + 4;
        if (marker == 0xDA) break;
        bool is_sof = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (is_sof && !sof) {
            auto h = b.be16(seg + 1), w = b.be16(seg + 3);
            if (!h || !w) return std::nullopt;
            scan.height = *h, scan.width = *w, sof = true;
        }
        if (marker == 0xE2 && scan.mpo.empty()) scan.mpo = mpo_entries(b, seg, *len - 2);
        at += 2 + *len;
    }
    if (!sof) return std::nullopt;
    return scan;
}

Header read_jpeg(const Bytes& b) {
    auto scan = scan_jpeg(b);
    if (!scan) return std::nullopt;
    if (scan->mpo.size() > 1) return make("MPO", scan->width, scan->height, static_cast<int>(scan->mpo.size()));
    return make("JPEG", scan->width, scan->height);
}

// --- GIF ----------------------------------------------------------------------------------
// Skips data sub-blocks from `at`; returns the position after the terminator (or the end).
std::size_t skip_sub_blocks(const Bytes& b, std::size_t at) {
    while (auto n = b.u8(at)) {
        if (*n == 0) return at + 1;
        at += 1 + *n;
    }
    return b.size();
}

Header read_gif(const Bytes& b) {
    if (!b.starts(0, "GIF87a") && !b.starts(0, "GIF89a")) return std::nullopt;
    auto w = b.le16(6), h = b.le16(8), flags = b.u8(10);
    if (!w || !h || !flags) return std::nullopt;
    std::size_t at = 13 + ((*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0);
    int frames = 0;
    while (auto tag = b.u8(at)) {
        if (*tag == 0x3B) break;
        if (*tag == 0x21) {
            at = skip_sub_blocks(b, at + 2);
        } else if (*tag == 0x2C) {
            auto local = b.u8(at + 9);
            if (!local) break;
            ++frames;
            at += 10 + ((*local & 0x80) ? 3u << ((*local & 7) + 1) : 0);
            at = skip_sub_blocks(b, at + 1);
        } else {
            ++at;  // stray bytes between blocks are skipped, as the reference reader does
        }
    }
    if (frames == 0) return std::nullopt;
    return make("GIF", *w, *h, frames);
}

// --- TIFF ---------------------------------------------------------------------------------
Header read_tiff(const Bytes& b) {
    bool little = b.starts(0, std::string_view("II*\0", 4));
    if (!little && !b.starts(0, std::string_view("MM\0*", 4))) return std::nullopt;
    auto rd16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    auto first = rd32(4);
    if (!first) return std::nullopt;
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint32_t> seen;
    std::uint32_t ifd = *first;
    while (ifd != 0 && std::find(seen.begin(), seen.end(), ifd) == seen.end()) {
        auto count = rd16(ifd);
        if (!count || !b.has(ifd + 2, 12u * *count + 4)) break;
        if (seen.empty()) {
            for (std::uint32_t i = 0; i < *count; ++i) {
                std::size_t e = ifd + 2 + 12 * i;
                std::uint32_t tag = *rd16(e), type = *rd16(e + 2);
                std::optional<std::uint32_t> v = type == 3 ? rd16(e + 8) : rd32(e + 8);
                if (tag == 256 && v) width = *v;
                if (tag == 257 && v) height = *v;
            }
        }
        seen.push_back(ifd);
        ifd = *rd32(ifd + 2 + 12 * *count);
    }
    if (seen.empty()) return std::nullopt;
    return make("TIFF", width, height, static_cast<int>(seen.size()));
}

// --- WebP ---------------------------------------------------------------------------------
Header read_webp(const Bytes& b) {
    if (!b.starts(0, "RIFF") || !b.starts(8, "WEBP")) return std::nullopt;
    if (b.starts(12, "VP8X")) {
        auto flags = b.u8(20), w = b.le(24, 3), h = b.le(27, 3);
        if (!flags || !w || !h) return std::nullopt;
        int frames = 0;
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
        auto bits = b.le32(21);
        if (!bits || *b.u8(20) != 0x2F) return std::nullopt;
        return make("WEBP", (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (b.starts(12, "VP8 ")) {
        auto w = b.le16(26), h = b.le16(28);
        if (!w || !h || !b.starts(23, "\x9d\x01\x2a")) return std::nullopt;
        return make("WEBP", *w & 0x3FFF, *h & 0x3FFF);
    }
    return std::nullopt;
}

// --- the single-frame formats ----------------------------------------------------------------
Header read_bmp(const Bytes& b) {
    if (!b.starts(0, "BM")) return std::nullopt;
    auto size = b.le32(14);
    if (!size) return std::nullopt;
    if (*size == 12) {
        auto w = b.le16(18), h = b.le16(20);
        if (!w || !h) return std::nullopt;
        return make("BMP", *w, *h);
    }
    if (*size != 40 && *size != 52 && *size != 56 && *size != 64 && *size != 108 && *size != 124) return std::nullopt;
    auto w = b.le32(18), h = b.le32(22);
    if (!w || !h) return std::nullopt;
    std::int32_t hs = static_cast<std::int32_t>(*h);
    return make("BMP", *w, hs < 0 ? std::uint64_t(-std::int64_t(hs)) : std::uint64_t(hs));
}

Header read_dib(const Bytes& b) {
    auto size = b.le32(0);
    if (!size || (*size != 12 && *size != 40 && *size != 64 && *size != 108 && *size != 124)) return std::nullopt;
    auto w = *size == 12 ? b.le16(4) : b.le32(4);
    auto h = *size == 12 ? b.le16(6) : b.le32(8);
    if (!w || !h) return std::nullopt;
    std::int32_t hs = static_cast<std::int32_t>(*h);
    return make("DIB", *w, hs < 0 ? std::uint64_t(-std::int64_t(hs)) : std::uint64_t(hs));
}

Header read_ico(const Bytes& b) {
    bool ico = b.starts(0, std::string_view("\0\0\1\0", 4));
    if (!ico && !b.starts(0, std::string_view("\0\0\2\0", 4))) return std::nullopt;
    auto count = b.le16(4);
    if (!count || *count == 0 || !b.has(6, 16u * *count)) return std::nullopt;
    std::uint64_t w = 0, h = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::uint64_t ew = *b.u8(6 + 16 * i), eh = *b.u8(7 + 16 * i);
        if (ew == 0) ew = 256;
        if (eh == 0) eh = 256;
        if (ew * eh > w * h) w = ew, h = eh;
    }
    return make(ico ? "ICO" : "CUR", w, h);
}

Header read_icns(const Bytes& b) {
    if (!b.starts(0, "icns")) return std::nullopt;
    return make("ICNS", 0, 0);
}

// P1..P6: magic, then width, height (and maxval) as decimal tokens; '#' starts a comment.
Header read_ppm(const Bytes& b) {
    if (!b.starts(0, "P")) return std::nullopt;
    auto kind = b.u8(1);
    if (!kind || *kind < '1' || *kind > '6') return std::nullopt;
    std::string_view d = b.view();
    std::size_t at = 2;
    std::uint64_t dims[2];
    for (auto& dim : dims) {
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
        if (at == start) return std::nullopt;
    }
    return make("PPM", dims[0], dims[1]);
}

Header read_pcx(const Bytes& b) {
    auto magic = b.u8(0), version = b.u8(1);
    if (!magic || *magic != 10 || !version || (*version != 0 && *version != 2 && *version != 3 && *version != 5))
        return std::nullopt;
    auto x0 = b.le16(4), y0 = b.le16(6), x1 = b.le16(8), y1 = b.le16(10), bits = b.u8(3), planes = b.u8(65);
    if (!x0 || !y0 || !x1 || !y1 || !bits || !planes) return std::nullopt;
    if (*x1 + 1 <= *x0 || *y1 + 1 <= *y0) return std::nullopt;
    bool known = (*bits == 1 && (*planes == 1 || *planes == 2 || *planes == 4)) ||
                 (*version == 5 && *bits == 8 && (*planes == 1 || *planes == 3));
    if (!known) throw OSError("unknown PCX mode");
    return make("PCX", *x1 + 1 - *x0, *y1 + 1 - *y0);
}

// TGA has no signature: the header fields must be a combination the reader knows.
Header read_tga(const Bytes& b) {
    if (!b.has(0, 18)) return std::nullopt;
    std::uint32_t map_type = *b.u8(1), type = *b.u8(2), depth = *b.u8(16), flags = *b.u8(17);
    std::uint32_t w = *b.le16(12), h = *b.le16(14);
    if (map_type > 1 || w == 0 || h == 0) return std::nullopt;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return std::nullopt;
    std::uint32_t kind = type & 7;
    bool known = (type == 1 || type == 9 || type == 2 || type == 10 || type == 3 || type == 11) &&
                 ((kind == 1 && depth == 8) || (kind == 3 && (depth == 1 || depth == 8 || depth == 16)) ||
                  (kind == 2 && (depth == 16 || depth == 24 || depth == 32)));
    if (!known) return std::nullopt;
    std::uint32_t orientation = flags & 0x30;
    if (orientation != 0 && orientation != 0x20) return std::nullopt;
    if (map_type == 1) {
        std::uint32_t map_depth = *b.u8(7);
        if (map_depth != 16 && map_depth != 24 && map_depth != 32) return std::nullopt;
    }
    return make("TGA", w, h);
}

Header read_psd(const Bytes& b) {
    if (!b.starts(0, "8BPS") || b.be16(4) != 1u) return std::nullopt;
    auto h = b.be32(14), w = b.be32(18);
    if (!h || !w) return std::nullopt;
    // Colour mode data, image resources, then the layer and mask section with the layer count.
    std::size_t at = 26;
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
        if (info && *info != 0 && count) layers = std::abs(static_cast<std::int16_t>(*count));
    }
    return make("PSD", *w, *h, layers);
}

// "#define name_width N" and "#define name_height N" at the start of the file.
Header read_xbm(const Bytes& b) {
    std::string_view d = b.view().substr(0, 512);
    std::size_t start = d.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos || d.substr(start, 7) != "#define") return std::nullopt;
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

Header read_xpm(const Bytes& b) {
    if (!b.starts(0, "/* XPM */")) return std::nullopt;
    std::string_view d = b.view();
    for (std::size_t q = d.find('"'); q != std::string_view::npos; q = d.find('"', q + 1)) {
        std::uint64_t v[4] = {};
        std::size_t at = q + 1;
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            std::size_t digits = at;
            while (at < d.size() && d[at] >= '0' && d[at] <= '9' && at - digits < 10) v[i] = v[i] * 10 + (d[at++] - '0');
            if (i < 3) ok = at < d.size() && d[at++] == ' ';
        }
        if (!ok) continue;
        if (v[2] > 256 || v[3] != 1) throw ValueError("cannot read this XPM file");
        return make("XPM", v[0], v[1]);
    }
    return std::nullopt;
}

Header read_jpeg2000(const Bytes& b) {
    if (b.starts(0, "\xff\x4f\xff\x51")) {
        auto xs = b.be32(8), ys = b.be32(12), xo = b.be32(16), yo = b.be32(20);
        if (!xs || !ys || !xo || !yo || *xs <= *xo || *ys <= *yo) return std::nullopt;
        return make("JPEG2000", *xs - *xo, *ys - *yo);
    }
    if (!b.starts(0, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12))) return std::nullopt;
    std::size_t ihdr = b.view().substr(0, 4096).find("ihdr");
    if (ihdr == std::string_view::npos) return std::nullopt;
    auto h = b.be32(ihdr + 4), w = b.be32(ihdr + 8);
    if (!h || !w) return std::nullopt;
    return make("JPEG2000", *w, *h);
}

Header read_dds(const Bytes& b) {
    if (!b.starts(0, "DDS ")) return std::nullopt;
    auto size = b.le32(4), h = b.le32(12), w = b.le32(16);
    if (!size || *size != 124 || !h || !w) return std::nullopt;
    return make("DDS", *w, *h);
}

using Reader = Header (*)(const Bytes&);
// The order in which the reference library tries its readers; TGA, which has no signature, last.
constexpr Reader kReaders[] = {read_bmp, read_dib,  read_gif,  read_jpeg,     read_ppm, read_png,  read_ico,
                               read_icns, read_pcx, read_psd, read_tiff, read_webp, read_xbm, read_xpm,
                               read_jpeg2000, read_dds, read_tga};

}  // namespace

ImageHeader identify(std::string_view bytes, const std::string& name) {
    Bytes b(bytes);
    for (Reader reader : kReaders) {
        Header header = reader(b);
        if (!header) continue;
        std::uint64_t pixels = header->width * header->height;
        if (pixels > 2 * MAX_IMAGE_PIXELS)
            throw DecompressionBombError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                                         std::to_string(2 * MAX_IMAGE_PIXELS) +
                                         " pixels, could be decompression bomb DOS attack.");
        return *header;
    }
    throw UnidentifiedImageError("cannot identify image file " + py::repr(name));
}

std::string encode_frame(std::string_view bytes, const ImageHeader& header, int index) {
    if (index < 0 || index >= header.n_frames) throw IndexError("frame index out of range");
    const std::string& f = header.format;
    if (f == "GIF" || f == "TIFF" || f == "WEBP") return image_codec().reencode_page(bytes, f, index);
    if (f == "PNG") return image_codec().apng_frame_png(bytes, index);
    if (f == "MPO") {
        auto scan = scan_jpeg(Bytes(bytes));
        if (!scan || index >= static_cast<int>(scan->mpo.size())) throw OSError("broken MPO file");
        auto [offset, size] = scan->mpo[index];
        if (offset >= bytes.size()) throw ValueError("No data found for frame");
        std::string_view stream = bytes.substr(offset, index == 0 ? bytes.size() : size);
        if (stream.substr(0, 2) != "\xff\xd8") throw ValueError("No data found for frame");
        return image_codec().reencode_jpeg(stream, 75);
    }
    throw KeyError(py::repr(f));
}

std::vector<std::string> encode_frames(std::string_view bytes, const ImageHeader& header) {
    if (header.format == "GIF" || header.format == "WEBP") return image_codec().reencode_pages(bytes, header.format, header.n_frames);
    std::vector<std::string> frames;
    frames.reserve(static_cast<std::size_t>(header.n_frames));
    for (int i = 0; i < header.n_frames; ++i) frames.push_back(encode_frame(bytes, header, i));
    return frames;
}

}  // namespace zanth_tessel::image
