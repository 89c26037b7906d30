#include "formats/image/image_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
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
    frames = std::max(frames, 1);
    return ImageHeader{std::move(format), w, h, frames, w * h * static_cast<std::uint64_t>(frames)};
}

// The TIFF tags, field types and values read here (TIFF 6.0, its supplements, and the MP
// index of an MPO file, which is a TIFF directory too).
namespace tiff_tag {
constexpr std::uint32_t kImageWidth = 256;
constexpr std::uint32_t kImageLength = 257;
constexpr std::uint32_t kBitsPerSample = 258;
constexpr std::uint32_t kCompression = 259;
constexpr std::uint32_t kStripOffsets = 273;
constexpr std::uint32_t kSamplesPerPixel = 277;
constexpr std::uint32_t kRowsPerStrip = 278;
constexpr std::uint32_t kStripByteCounts = 279;
constexpr std::uint32_t kPlanarConfiguration = 284;
constexpr std::uint32_t kFreeOffsets = 288;
constexpr std::uint32_t kFreeByteCounts = 289;
constexpr std::uint32_t kTileWidth = 322;
constexpr std::uint32_t kTileOffsets = 324;
constexpr std::uint32_t kTileByteCounts = 325;
constexpr std::uint32_t kSubIfds = 330;
constexpr std::uint32_t kJpegInterchangeFormat = 513;
constexpr std::uint32_t kJpegInterchangeFormatLength = 514;
constexpr std::uint32_t kExifIfd = 34665;
constexpr std::uint32_t kGpsIfd = 34853;
constexpr std::uint32_t kInteroperabilityIfd = 40965;
constexpr std::uint32_t kMpNumberOfImages = 0xB001;
constexpr std::uint32_t kMpEntry = 0xB002;
}  // namespace tiff_tag

namespace tiff_type {
constexpr std::uint32_t kByte = 1;
constexpr std::uint32_t kShort = 3;
constexpr std::uint32_t kLong = 4;
constexpr std::uint32_t kLast = 13;  // IFD, the highest type of TIFF 6.0 and its supplements
}  // namespace tiff_type

namespace tiff_value {
constexpr std::uint64_t kUncompressed = 1;
constexpr std::uint32_t kOldStyleJpeg = 6;
constexpr std::uint64_t kChunky = 1;  // planar configuration: samples of a pixel together
constexpr std::uint64_t kPlanar = 2;  // one plane per sample
}  // namespace tiff_value

// --- PNG and APNG -------------------------------------------------------------------------
// The frames an animated PNG holds: one per frame control chunk, plus the default image when
// image data comes before the first of them. The walk ends at IEND or at a cut chunk.
int apng_frames_held(const Bytes& b) {
    int frames = 0;
    bool fctl_seen = false, default_image = false;
    std::size_t at = 8;
    while (auto len = b.be32(at)) {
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
        at += std::size_t(*len) + 12;
    }
    return frames + (default_image ? 1 : 0);
}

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
    Header header = make("PNG", *w, *h, n);
    // The count is the file's claim; the work is what it holds.
    if (n > 1) header->frame_pixels = *w * std::uint64_t(*h) * std::uint64_t(std::min(n, apng_frames_held(b)));
    return header;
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
        if (*tag == tiff_tag::kMpNumberOfImages) images = rd32(e + 8);
        if (*tag == tiff_tag::kMpEntry) entry_offset = rd32(e + 8);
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
    // The 8x8 blocks of all components, and whether they are Huffman coded (every block then takes
    // at least one bit: its DC code).
    std::uint64_t blocks = 0;
    bool huffman = false;
    std::vector<std::pair<std::size_t, std::size_t>> mpo;
};

// The blocks a frame header's components hold, each sampled at its factors of the largest.
std::uint64_t jpeg_blocks(const Bytes& b, std::size_t sof, std::uint32_t width, std::uint32_t height) {
    auto count = b.u8(sof + 5);
    if (!count) return 0;
    std::uint32_t hmax = 1, vmax = 1;
    for (std::uint32_t c = 0; c < *count; ++c) {
        auto hv = b.u8(sof + 7 + 3 * c);
        if (!hv) return 0;
        hmax = std::max(hmax, *hv >> 4), vmax = std::max(vmax, *hv & 15);
    }
    std::uint64_t blocks = 0;
    for (std::uint32_t c = 0; c < *count; ++c) {
        std::uint32_t hv = *b.u8(sof + 7 + 3 * c);
        std::uint64_t cw = (std::uint64_t(width) * (hv >> 4) + hmax - 1) / hmax;
        std::uint64_t ch = (std::uint64_t(height) * (hv & 15) + vmax - 1) / vmax;
        blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
    }
    return blocks;
}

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
            scan.huffman = marker <= 0xC2;
            scan.blocks = jpeg_blocks(b, seg, *w, *h);
        }
        if (marker == 0xE2 && scan.mpo.empty()) scan.mpo = mpo_entries(b, seg, *len - 2);
        at += 2 + *len;
    }
    if (!sof) return std::nullopt;
    return scan;
}

// The JPEG stream of MPO picture `index` (the first runs to the end of the file), or nullopt when
// the index points at none.
std::optional<std::string_view> mpo_stream(std::string_view bytes, const JpegScan& scan, std::size_t index) {
    auto [offset, size] = scan.mpo.at(index);
    if (offset >= bytes.size()) return std::nullopt;
    std::string_view stream = bytes.substr(offset, index == 0 ? bytes.size() : size);
    if (stream.substr(0, 2) != "\xff\xd8") return std::nullopt;
    return stream;
}

// Refuses MPO picture `index` before it is decoded when its own size is over the pixel bound, or
// when its bytes are too few to hold its blocks. A stream whose header does not read is left to
// the decoder's own error.
void check_mpo_picture(std::string_view stream, std::size_t index) {
    std::optional<JpegScan> entry = scan_jpeg(Bytes(stream));
    if (!entry) return;
    check_picture_pixels(std::uint64_t(entry->width) * entry->height);
    if (entry->huffman && std::uint64_t(stream.size()) * 8 < entry->blocks)
        throw OSError("image file is truncated: MPO picture " + std::to_string(index + 1) + " of " +
                      std::to_string(entry->width) + "x" + std::to_string(entry->height) + " pixels holds " +
                      std::to_string(stream.size()) + " bytes");
}

Header read_jpeg(const Bytes& b) {
    auto scan = scan_jpeg(b);
    if (!scan) return std::nullopt;
    if (scan->mpo.size() <= 1) return make("JPEG", scan->width, scan->height);
    Header header = make("MPO", scan->width, scan->height, static_cast<int>(scan->mpo.size()));
    // Each picture at its own size; one whose header does not read at the first one's.
    header->frame_pixels = 0;
    for (std::size_t i = 0; i < scan->mpo.size(); ++i) {
        std::optional<std::string_view> stream = mpo_stream(b.view(), *scan, i);
        std::optional<JpegScan> entry = stream ? scan_jpeg(Bytes(*stream)) : std::nullopt;
        header->frame_pixels += entry ? std::uint64_t(entry->width) * entry->height
                                      : std::uint64_t(scan->width) * scan->height;
    }
    return header;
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

// One image of a GIF: its rectangle on the canvas, what its graphic control extension says,
// its colour table (the local one, else the global one; may be empty) and its LZW stream (the
// minimum code size and the sub-blocks, as stored).
struct GifFrame {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    int disposal = 0;
    int transparent = -1;
    int delay_ms = 0;
    bool interlaced = false;
    std::string_view palette;
    std::string_view data;
};

struct GifScan {
    std::uint32_t width = 0, height = 0;
    std::vector<GifFrame> frames;
};

std::optional<GifScan> scan_gif(const Bytes& b) {
    if (!b.starts(0, "GIF87a") && !b.starts(0, "GIF89a")) return std::nullopt;
    auto w = b.le16(6), h = b.le16(8), flags = b.u8(10);
    if (!w || !h || !flags) return std::nullopt;
    GifScan scan{*w, *h, {}};
    std::size_t global = (*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0;
    std::string_view global_palette = b.view().substr(std::min<std::size_t>(13, b.size()), global);
    std::size_t at = 13 + global;
    GifFrame control;
    while (auto tag = b.u8(at)) {
        if (*tag == 0x3B) break;
        if (*tag == 0x21) {
            if (b.u8(at + 1) == 0xF9u && b.u8(at + 2) == 4u && b.has(at + 3, 4)) {
                std::uint32_t packed = *b.u8(at + 3);
                control.disposal = static_cast<int>((packed >> 2) & 7);
                control.delay_ms = static_cast<int>(*b.le16(at + 4)) * 10;
                control.transparent = (packed & 1) ? static_cast<int>(*b.u8(at + 6)) : -1;
            }
            at = skip_sub_blocks(b, at + 2);
        } else if (*tag == 0x2C) {
            auto local = b.u8(at + 9);
            if (!local) break;
            GifFrame frame = control;
            frame.x = *b.le16(at + 1), frame.y = *b.le16(at + 3), frame.width = *b.le16(at + 5), frame.height = *b.le16(at + 7);
            frame.interlaced = (*local & 0x40) != 0;
            std::size_t table = (*local & 0x80) ? 3u << ((*local & 7) + 1) : 0;
            frame.palette = table ? b.view().substr(std::min(at + 10, b.size()), table) : global_palette;
            at += 10 + table;
            std::size_t end = skip_sub_blocks(b, at + 1);
            frame.data = b.view().substr(std::min(at, b.size()), end - std::min(at, end));
            scan.frames.push_back(frame);
            control = GifFrame{};
            at = end;
        } else {
            ++at;  // stray bytes between blocks are skipped, as the reference reader does
        }
    }
    if (scan.frames.empty()) return std::nullopt;
    return scan;
}

// The rows of `frame` that decoding it alone reads. Rows below the screen are never shown, and
// an image that is not interlaced stores its rows top down, so its decoder can stop at the
// screen's last row; an interlaced one stores them in passes and is decoded whole. A frame that
// starts right of or below the screen shows nothing and is not decoded.
std::uint32_t gif_rows_decoded(const GifFrame& frame, const GifScan& scan) {
    if (frame.x >= scan.width || frame.y >= scan.height) return 0;
    return frame.interlaced ? frame.height : std::min(frame.height, scan.height - frame.y);
}

// What decoding `frame` costs: its own decoded rows, or the screen it is drawn on when larger.
std::uint64_t gif_frame_cost(const GifFrame& frame, const GifScan& scan) {
    return std::max(std::uint64_t(frame.width) * gif_rows_decoded(frame, scan), std::uint64_t(scan.width) * scan.height);
}

// The reference reader widens the picture to a frame that reaches past the screen and applies
// the pixel bound to that: frames 0..last are checked so, before any is decoded.
void check_gif_frames(const GifScan& scan, std::size_t last) {
    for (std::size_t i = 0; i <= last && i < scan.frames.size(); ++i) {
        const GifFrame& f = scan.frames[i];
        check_picture_pixels(std::max<std::uint64_t>(f.x + std::uint64_t(f.width), scan.width) *
                             std::max<std::uint64_t>(f.y + std::uint64_t(f.height), scan.height));
    }
}

Header read_gif(const Bytes& b) {
    std::optional<GifScan> scan = scan_gif(b);
    if (!scan) return std::nullopt;
    check_gif_frames(*scan, 0);  // the first frame is read at open
    Header header = make("GIF", scan->width, scan->height, static_cast<int>(scan->frames.size()));
    header->frame_pixels = 0;
    for (const GifFrame& frame : scan->frames) header->frame_pixels += gif_frame_cost(frame, *scan);
    return header;
}

// A GIF of the first `rows` rows of `frame` alone on a canvas of that size, for the decoder.
std::string lone_gif_frame(const GifFrame& frame, std::uint32_t rows) {
    auto le16 = [](std::string& out, std::uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    std::string out = "GIF89a";
    le16(out, frame.width);
    le16(out, rows);
    int bits = 0;
    while (bits < 7 && (3u << (bits + 1)) < frame.palette.size()) ++bits;
    bool full_table = !frame.palette.empty() && frame.palette.size() == (3u << (bits + 1));
    out.push_back(static_cast<char>(full_table ? 0xF0 | bits : 0));
    out.append(std::string_view("\0\0", 2));
    if (full_table) out.append(frame.palette);
    if (frame.transparent >= 0) {
        out.append(std::string_view("\x21\xf9\x04\x01\0\0", 6));
        out.push_back(static_cast<char>(frame.transparent));
        out.push_back('\0');
    }
    out.push_back(',');
    le16(out, 0);
    le16(out, 0);
    le16(out, frame.width);
    le16(out, rows);
    out.push_back(static_cast<char>(frame.interlaced ? 0x40 : 0));
    out.append(frame.data);
    out.push_back(';');
    return out;
}

// The frames of a GIF as they are shown, each on the whole logical screen: a frame is drawn over
// what the ones before it left (its transparent pixels keep what is below), then disposed of as
// it asks (2: its rectangle cleared, 3: the canvas restored to what it was before it). Each
// frame is decoded once, on its own and only as far down as the screen shows it, so the screen is
// the one the header gives. The caller checks the frames' sizes first (check_gif_frames).
class GifPlayer {
public:
    explicit GifPlayer(GifScan scan) : scan_(std::move(scan)) {
        canvas_.width = static_cast<int>(scan_.width);
        canvas_.height = static_cast<int>(scan_.height);
        canvas_.mode = "RGBA";
        canvas_.bands = 4;
        canvas_.pixels.assign(std::size_t(scan_.width) * scan_.height * 4, 0);
    }
    std::size_t size() const { return scan_.frames.size(); }

    // Frame `next_` encoded as a one-frame GIF; frames are given in order.
    std::string next() {
        const GifFrame& frame = scan_.frames.at(next_++);
        const std::uint32_t rows = gif_rows_decoded(frame, scan_);
        std::vector<std::uint8_t> before;
        if (frame.disposal == 3) before = canvas_.pixels;
        if (rows > 0 && frame.width > 0) draw(image_codec().decode(lone_gif_frame(frame, rows), "GIF frame"), frame);
        std::string encoded = image_codec().encode_gif_frame(canvas_, frame.delay_ms);
        if (frame.disposal == 2) clear(frame);
        if (frame.disposal == 3) canvas_.pixels = std::move(before);
        return encoded;
    }

private:
    void draw(const Raster& picture, const GifFrame& frame) {
        if (picture.bands != 4 && picture.bands != 3) throw OSError("cannot decode the frame");
        for (std::uint32_t row = 0; row < frame.height && frame.y + row < scan_.height; ++row) {
            if (row >= static_cast<std::uint32_t>(picture.height)) break;
            for (std::uint32_t col = 0; col < frame.width && frame.x + col < scan_.width; ++col) {
                if (col >= static_cast<std::uint32_t>(picture.width)) break;
                const std::uint8_t* from = &picture.pixels[(std::size_t(row) * picture.width + col) * picture.bands];
                if (picture.bands == 4 && from[3] == 0) continue;
                std::uint8_t* to = &canvas_.pixels[(std::size_t(frame.y + row) * scan_.width + frame.x + col) * 4];
                to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
            }
        }
    }
    void clear(const GifFrame& frame) {
        for (std::uint32_t row = frame.y; row < std::min(frame.y + frame.height, scan_.height); ++row) {
            std::uint32_t end = std::min(frame.x + frame.width, scan_.width);
            if (frame.x >= end) continue;
            auto first = canvas_.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t(row) * scan_.width + frame.x) * 4);
            std::fill(first, first + static_cast<std::ptrdiff_t>((end - frame.x) * 4), std::uint8_t{0});
        }
    }

    GifScan scan_;
    Raster canvas_;
    std::size_t next_ = 0;
};

// --- TIFF ---------------------------------------------------------------------------------
struct TiffChain {
    bool little = true;
    std::vector<std::uint32_t> directories;  // each page's directory offset, in order
    std::uint64_t width = 0, height = 0;     // of the first page
    std::uint64_t pixels = 0;                // of all pages
};

// The chain of image directories from the header, ending at a zero offset, a directory seen
// before (a loop) or one cut short.
std::optional<TiffChain> walk_tiff(const Bytes& b) {
    TiffChain chain;
    chain.little = b.starts(0, std::string_view("II*\0", 4));
    if (!chain.little && !b.starts(0, std::string_view("MM\0*", 4))) return std::nullopt;
    auto rd16 = [&](std::size_t at) { return chain.little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return chain.little ? b.le32(at) : b.be32(at); };
    auto first = rd32(4);
    if (!first) return std::nullopt;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t ifd = *first;
    while (ifd != 0 && !seen.count(ifd)) {
        auto count = rd16(ifd);
        if (!count || !b.has(ifd + 2, 12u * *count + 4)) break;
        std::uint64_t width = 0, height = 0;
        for (std::uint32_t i = 0; i < *count; ++i) {
            std::size_t e = ifd + 2 + 12 * i;
            std::uint32_t tag = *rd16(e), type = *rd16(e + 2);
            if (tag != tiff_tag::kImageWidth && tag != tiff_tag::kImageLength) continue;
            std::optional<std::uint32_t> v = type == tiff_type::kShort ? rd16(e + 8) : rd32(e + 8);
            if (tag == tiff_tag::kImageWidth && v) width = *v;
            if (tag == tiff_tag::kImageLength && v) height = *v;
        }
        if (chain.directories.empty()) chain.width = width, chain.height = height;
        chain.pixels += width * height;
        seen.insert(ifd);
        chain.directories.push_back(ifd);
        ifd = *rd32(ifd + 2 + 12 * *count);
    }
    if (chain.directories.empty()) return std::nullopt;
    return chain;
}

Header read_tiff(const Bytes& b) {
    std::optional<TiffChain> chain = walk_tiff(b);
    if (!chain) return std::nullopt;
    Header header = make("TIFF", chain->width, chain->height, static_cast<int>(chain->directories.size()));
    header->frame_pixels = chain->pixels;
    return header;
}

// Page `ifd` of a TIFF file as a TIFF of its own, its data copied as stored (no decoding): the
// directory's entries in their order, out-of-line values and strips or tiles laid out anew, and
// the links to other directories (sub-images, Exif, GPS) left out. Nullopt for what this does not
// copy (old-style JPEG, an entry of unknown type); the caller then decodes the page instead.
// `room` is the strip and tile bytes still allowed: pages of one file share no data, so they
// copy at most the file once; a page that points past the end fails with OSError.
struct TiffPageCopy {
    std::string bytes;
    // Uncompressed strips each hold their rows, so the page decodes without trying; or why one
    // does not.
    bool proven = false;
    std::string short_strip;
};

// Whether the uncompressed strips of a page hold their rows: true or false when that is known
// from the directory alone (`why` says which strip falls short), nullopt when only a decoder can
// tell (compression, tiles, a layout this does not work out).
template <class Value, class Count>
std::optional<bool> plain_strips_hold_rows(Value value, std::uint32_t strips, Count count, std::string& why) {
    const std::uint64_t width = value(tiff_tag::kImageWidth, 0), height = value(tiff_tag::kImageLength, 0);
    const std::uint64_t bits = value(tiff_tag::kBitsPerSample, 1), samples = value(tiff_tag::kSamplesPerPixel, 1);
    const std::uint64_t planar = value(tiff_tag::kPlanarConfiguration, tiff_value::kChunky);
    const std::uint64_t compression = value(tiff_tag::kCompression, tiff_value::kUncompressed);
    std::uint64_t rows = value(tiff_tag::kRowsPerStrip, 0xFFFFFFFFu);
    if (compression != tiff_value::kUncompressed || value(tiff_tag::kTileWidth, 0) != 0 || width == 0 || height == 0 ||
        samples == 0 || bits == 0 || bits > 64 || (planar != tiff_value::kChunky && planar != tiff_value::kPlanar))
        return std::nullopt;
    rows = std::min(rows == 0 ? height : rows, height);
    const std::uint64_t per_plane = (height + rows - 1) / rows;
    const std::uint64_t planes = planar == tiff_value::kPlanar ? samples : 1;
    if (std::uint64_t(strips) != per_plane * planes) return std::nullopt;
    const std::uint64_t line = (width * bits * (planar == tiff_value::kPlanar ? 1 : samples) + 7) / 8;
    for (std::uint32_t i = 0; i < strips; ++i) {
        const std::uint64_t first_row = (i % per_plane) * rows;
        const std::uint64_t need = std::min(rows, height - first_row) * line;
        if (count(i) < need) {
            why = "strip " + std::to_string(i + 1) + " holds " + std::to_string(count(i)) + " bytes of its " +
                  std::to_string(need);
            return false;
        }
    }
    return true;
}

std::optional<TiffPageCopy> tiff_page_alone(const Bytes& b, bool little, std::uint32_t ifd, std::uint64_t& room) {
    auto rd16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto rd32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    auto put = [&](std::string& out, std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + (little ? i : n - 1 - i)] = static_cast<char>(v >> (8 * i));
    };
    constexpr std::uint32_t kTypeSize[tiff_type::kLast + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};  // bytes
    // Links to other directories and pointers to data outside the page's strips and tiles.
    constexpr std::uint32_t kLeftOut[] = {
        tiff_tag::kSubIfds, tiff_tag::kExifIfd, tiff_tag::kGpsIfd,
        tiff_tag::kInteroperabilityIfd, tiff_tag::kFreeOffsets, tiff_tag::kFreeByteCounts,
        tiff_tag::kJpegInterchangeFormat, tiff_tag::kJpegInterchangeFormatLength};
    struct Entry {
        std::uint32_t tag, type, count;
        std::string_view value;  // as stored; empty for rebuilt offsets
    };
    std::uint32_t n = *rd16(ifd);
    std::vector<Entry> entries;
    entries.reserve(n);
    std::optional<std::uint32_t> offsets_tag, counts_tag;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t e = ifd + 2 + 12 * i;
        std::uint32_t tag = *rd16(e), type = *rd16(e + 2), count = *rd32(e + 4);
        if (type == 0 || type > tiff_type::kLast) return std::nullopt;
        if (tag == tiff_tag::kCompression && type == tiff_type::kShort && *rd16(e + 8) == tiff_value::kOldStyleJpeg)
            return std::nullopt;
        if (std::find(std::begin(kLeftOut), std::end(kLeftOut), tag) != std::end(kLeftOut)) continue;
        std::uint64_t size = std::uint64_t(kTypeSize[type]) * count;
        std::size_t at = size <= 4 ? e + 8 : *rd32(e + 8);
        if (!b.has(at, size)) throw OSError("image file is truncated");
        if (tag == tiff_tag::kStripOffsets || tag == tiff_tag::kTileOffsets) offsets_tag = tag;
        if (tag == tiff_tag::kStripByteCounts || tag == tiff_tag::kTileByteCounts) counts_tag = tag;
        entries.push_back({tag, type, count, b.view().substr(at, size)});
    }
    const Entry* offsets = nullptr;
    const Entry* counts = nullptr;
    for (const Entry& entry : entries) {
        if (offsets_tag && entry.tag == *offsets_tag) offsets = &entry;
        if (counts_tag && entry.tag == *counts_tag) counts = &entry;
    }
    auto short_or_long = [](std::uint32_t type) { return type == tiff_type::kShort || type == tiff_type::kLong; };
    if (!offsets || !counts || offsets->count != counts->count || !short_or_long(offsets->type) ||
        !short_or_long(counts->type))
        return std::nullopt;
    auto element = [&](const Entry& entry, std::uint32_t i) -> std::uint32_t {
        std::size_t at = static_cast<std::size_t>(entry.value.data() - b.view().data());
        return entry.type == tiff_type::kShort ? *rd16(at + 2 * i) : *rd32(at + 4 * i);
    };

    // Layout: header, directory, out-of-line values, then the pixel data.
    std::size_t directory_size = 2 + 12 * entries.size() + 4;
    std::size_t end = 8 + directory_size;
    std::vector<std::size_t> placed(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t size = &entries[i] == offsets ? 4u * offsets->count : entries[i].value.size();
        if (size > 4) {
            end += end & 1;
            placed[i] = end;
            end += size;
        }
    }
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < counts->count; ++i) data += element(*counts, i);
    if (data > room) throw OSError("broken TIFF file: its pages share or repeat data");
    room -= data;
    std::string out(end, '\0');
    out.reserve(end + data);
    out.replace(0, 4, little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4));
    put(out, 4, 8, 4);
    put(out, 8, static_cast<std::uint32_t>(entries.size()), 2);
    std::vector<std::uint32_t> new_offsets;
    new_offsets.reserve(offsets->count);
    for (std::uint32_t i = 0; i < offsets->count; ++i) {
        std::uint32_t from = element(*offsets, i), size = element(*counts, i);
        if (!b.has(from, size)) throw OSError("image file is truncated");
        new_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.append(b.view().substr(from, size));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        std::size_t e = 10 + 12 * i;
        bool rebuilt = &entry == offsets;
        put(out, e, entry.tag, 2);
        put(out, e + 2, rebuilt ? tiff_type::kLong : entry.type, 2);
        put(out, e + 4, entry.count, 4);
        std::size_t at = placed[i] != 0 ? placed[i] : e + 8;
        if (placed[i] != 0) put(out, e + 8, static_cast<std::uint32_t>(placed[i]), 4);
        if (rebuilt) {
            for (std::uint32_t k = 0; k < entry.count; ++k) put(out, at + 4 * k, new_offsets[k], 4);
        } else {
            out.replace(at, entry.value.size(), entry.value);
        }
    }
    put(out, 10 + 12 * entries.size(), 0, 4);

    auto value = [&](std::uint32_t tag, std::uint64_t fallback) -> std::uint64_t {
        for (const Entry& entry : entries) {
            if (entry.tag != tag || entry.count == 0) continue;
            std::size_t at = static_cast<std::size_t>(entry.value.data() - b.view().data());
            if (entry.type == tiff_type::kByte) return *b.u8(at);
            if (entry.type == tiff_type::kShort) return *rd16(at);
            if (entry.type == tiff_type::kLong) return *rd32(at);
            return fallback;
        }
        return fallback;
    };
    TiffPageCopy copy{std::move(out), false, {}};
    if (*offsets_tag == tiff_tag::kStripOffsets) {
        std::optional<bool> holds =
            plain_strips_hold_rows(value, counts->count, [&](std::uint32_t i) { return element(*counts, i); }, copy.short_strip);
        copy.proven = holds.value_or(false);
    }
    return copy;
}

// A page copied as stored is still decoded once, without keeping its pixels, so that a damaged
// page (a cut strip, a broken LZW stream, tiles of no size) fails as the reference reader's does
// instead of passing on as a picture no one can read.
// Uncompressed strips are checked against their rows instead (the reference reads them so).
std::string decoded_tiff_page(TiffPageCopy page, std::size_t index) {
    const std::string failed = "TIFF page " + std::to_string(index + 1) + " does not decode: ";
    if (!page.short_strip.empty()) throw OSError(failed + page.short_strip);
    if (page.proven) return std::move(page.bytes);
    try {
        image_codec().check_tiff_decodes(page.bytes, "TIFF page");
    } catch (const OSError& e) {
        throw OSError(failed + e.what());
    }
    return std::move(page.bytes);
}

// A copy of a TIFF file in which each page in turn is the only one: the header points at its
// directory and that directory's link to the next is cut. Loading the first page then reads one
// directory, where loading page i of the file itself walks the i before it (quadratic in pages).
class TiffPageView {
public:
    TiffPageView(std::string_view bytes, TiffChain chain) : file_(bytes), chain_(std::move(chain)) {}

    // The file with page `index` alone, valid until the next call.
    std::string_view page(std::size_t index) {
        if (linked_ != 0) put32(linked_, saved_link_);
        std::uint32_t ifd = chain_.directories.at(index);
        put32(4, ifd);
        std::size_t count = chain_.little ? (std::uint8_t(file_[ifd]) | std::uint8_t(file_[ifd + 1]) << 8)
                                          : (std::uint8_t(file_[ifd]) << 8 | std::uint8_t(file_[ifd + 1]));
        linked_ = ifd + 2 + 12 * count;
        saved_link_ = get32(linked_);
        put32(linked_, 0);
        return file_;
    }
    std::size_t size() const { return chain_.directories.size(); }

private:
    std::uint32_t get32(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint32_t byte = std::uint8_t(file_[at + (chain_.little ? i : 3 - i)]);
            v |= byte << (8 * i);
        }
        return v;
    }
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file_[at + (chain_.little ? i : 3 - i)] = static_cast<char>(v >> (8 * i));
    }

    std::string file_;
    TiffChain chain_;
    std::size_t linked_ = 0;
    std::uint32_t saved_link_ = 0;
};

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

void check_picture_pixels(std::uint64_t pixels) {
    if (pixels > 2 * MAX_IMAGE_PIXELS)
        throw DecompressionBombError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                                     std::to_string(2 * MAX_IMAGE_PIXELS) +
                                     " pixels, could be decompression bomb DOS attack.");
}

ImageHeader identify(std::string_view bytes, const std::string& name) {
    Bytes b(bytes);
    for (Reader reader : kReaders) {
        Header header = reader(b);
        if (!header) continue;
        check_picture_pixels(header->width * header->height);
        return *header;
    }
    throw UnidentifiedImageError("cannot identify image file " + py::repr(name));
}

void check_data_covers(std::string_view bytes, const ImageHeader& header, const std::string& name) {
    const Bytes b(bytes);
    std::uint64_t held = 0, need = 0;
    if (header.format == "PNG") {
        // The image data's bytes against its rows (a filter byte each) over deflate's best ratio.
        auto depth = b.u8(24), type = b.u8(25);
        if (!depth || !type) return;
        const std::uint64_t channels = *type == 2 ? 3 : *type == 4 ? 2 : *type == 6 ? 4 : 1;
        need = header.height * (1 + (header.width * channels * *depth + 7) / 8);
        for (std::size_t at = 8; auto len = b.be32(at);) {
            if (!b.has(at + 8, std::size_t(*len) + 4) || b.starts(at + 4, "IEND")) break;
            if (b.starts(at + 4, "IDAT")) held += *len;
            at += std::size_t(*len) + 12;
        }
        if (held * 1032 >= need) return;
    } else if (header.format == "JPEG" || header.format == "MPO") {
        std::optional<JpegScan> scan = scan_jpeg(b);
        if (!scan || !scan->huffman || std::uint64_t(bytes.size()) * 8 >= scan->blocks) return;
        held = bytes.size();
    } else {
        return;
    }
    throw OSError("cannot decode '" + name + "': " + std::to_string(held) + " bytes of data cannot hold its " +
                  std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels");
}

std::string encode_frame(std::string_view bytes, const ImageHeader& header, int index) {
    if (index < 0 || index >= header.n_frames) throw IndexError("frame index out of range");
    const std::string& f = header.format;
    if (f == "TIFF") {
        std::optional<TiffChain> chain = walk_tiff(Bytes(bytes));
        if (!chain || index >= static_cast<int>(chain->directories.size())) throw OSError("broken TIFF file");
        std::uint64_t room = bytes.size();
        std::optional<TiffPageCopy> alone = tiff_page_alone(Bytes(bytes), chain->little, chain->directories[index], room);
        if (alone) return decoded_tiff_page(std::move(*alone), static_cast<std::size_t>(index));
        TiffPageView pages(bytes, std::move(*chain));
        return image_codec().reencode_page(pages.page(static_cast<std::size_t>(index)), f, 0);
    }
    if (f == "GIF") {
        std::optional<GifScan> scan = scan_gif(Bytes(bytes));
        if (!scan || index >= static_cast<int>(scan->frames.size())) throw OSError("broken GIF file");
        check_gif_frames(*scan, static_cast<std::size_t>(index));
        GifPlayer player(std::move(*scan));
        for (int i = 0; i < index; ++i) player.next();
        return player.next();
    }
    if (f == "WEBP") return image_codec().reencode_page(bytes, f, index);
    if (f == "PNG") return image_codec().apng_frame_png(bytes, index);
    if (f == "MPO") {
        auto scan = scan_jpeg(Bytes(bytes));
        if (!scan || index >= static_cast<int>(scan->mpo.size())) throw OSError("broken MPO file");
        std::optional<std::string_view> stream = mpo_stream(bytes, *scan, static_cast<std::size_t>(index));
        if (!stream) throw ValueError("No data found for frame");
        check_mpo_picture(*stream, static_cast<std::size_t>(index));
        return image_codec().reencode_jpeg(*stream, 75);
    }
    throw KeyError(py::repr(f));
}

std::vector<std::string> encode_frames(std::string_view bytes, const ImageHeader& header) {
    if (header.format == "WEBP") return image_codec().reencode_pages(bytes, header.format, header.n_frames);
    std::vector<std::string> frames;
    if (header.format == "GIF") {
        std::optional<GifScan> scan = scan_gif(Bytes(bytes));
        if (!scan) throw OSError("broken GIF file");
        check_gif_frames(*scan, scan->frames.size());
        GifPlayer player(std::move(*scan));
        frames.reserve(player.size());
        for (std::size_t i = 0; i < player.size(); ++i) frames.push_back(player.next());
        return frames;
    }
    if (header.format == "TIFF") {
        std::optional<TiffChain> chain = walk_tiff(Bytes(bytes));
        if (!chain) throw OSError("broken TIFF file");
        bool little = chain->little;
        std::vector<std::uint32_t> directories = chain->directories;
        TiffPageView pages(bytes, std::move(*chain));
        frames.reserve(pages.size());
        std::uint64_t room = bytes.size();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            std::optional<TiffPageCopy> alone = tiff_page_alone(Bytes(bytes), little, directories[i], room);
            frames.push_back(alone ? decoded_tiff_page(std::move(*alone), i)
                                   : image_codec().reencode_page(pages.page(i), "TIFF", 0));
        }
        return frames;
    }
    if (header.format == "PNG") {
        if (apng_frames_held(Bytes(bytes)) < header.n_frames) throw OSError("Truncated File Read");
        return image_codec().apng_frames_png(bytes, header.n_frames);
    }
    if (header.format == "MPO") {
        // Every picture's size before the first is decoded.
        std::optional<JpegScan> scan = scan_jpeg(Bytes(bytes));
        if (!scan) throw OSError("broken MPO file");
        for (std::size_t i = 0; i < scan->mpo.size(); ++i)
            if (std::optional<std::string_view> stream = mpo_stream(bytes, *scan, i)) check_mpo_picture(*stream, i);
    }
    frames.reserve(static_cast<std::size_t>(header.n_frames));
    for (int i = 0; i < header.n_frames; ++i) frames.push_back(encode_frame(bytes, header, i));
    return frames;
}

}  // namespace zanth_tessel::image
