/*
 * Reads a GIF's block structure into a list of frames without decoding pixels, and answers
 * questions about those frames before a decoder sees them. scan_gif comes first; its result feeds
 * the size check, the row count and the cost estimate. The data check follows a frame's LZW codes
 * and adds up how many pixels they stand for, without producing them.
 */
#include "formats/image/gif_scan.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "formats/image/image_file.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// Skips data sub-blocks from `at`; returns the position after the terminator (or the end).
std::size_t skip_sub_blocks(const ByteReader& b, std::size_t at) {
    // Each sub-block is a length byte and that many data bytes; a zero length ends the chain.
    while (auto n = b.u8(at)) {
        if (*n == 0) return at + 1;
        at += 1 + *n;
    }
    return b.size();
}

// The bits of an LZW stream's sub-blocks, least significant first.
class SubBlockBits {
public:
    explicit SubBlockBits(std::string_view blocks) : blocks_(blocks) {}
    // The next `width` bits, or nullopt at the terminator or the end of the data.
    std::optional<std::uint32_t> take(int width) {
        // Bits left over are kept, so a code may straddle two bytes or two sub-blocks. At most 11
        // bits are held when 8 more arrive, which fits bits_ easily.
        while (held_ < width) {
            if (left_ == 0) {
                // The terminator is not stepped over, so further calls give nullopt again.
                if (at_ >= blocks_.size() || blocks_[at_] == 0) return std::nullopt;
                left_ = static_cast<unsigned char>(blocks_[at_++]);
            }
            if (at_ >= blocks_.size()) return std::nullopt;
            bits_ |= std::uint32_t(static_cast<unsigned char>(blocks_[at_++])) << held_;
            held_ += 8;
            --left_;
        }
        const std::uint32_t code = bits_ & ((1u << width) - 1);
        bits_ >>= width;
        held_ -= width;
        return code;
    }

private:
    std::string_view blocks_;
    std::size_t at_ = 0;
    std::size_t left_ = 0;  // bytes left in the current sub-block
    std::uint32_t bits_ = 0;
    int held_ = 0;
};

}  // namespace

void check_gif_frame_data(const GifFrame& frame, std::size_t index) {
    const std::string failed = "GIF frame " + std::to_string(index + 1) + " does not decode: ";
    const std::uint64_t need = std::uint64_t(frame.width) * frame.height;
    if (need == 0) return;
    const int min_size = frame.data.empty() ? 0 : static_cast<unsigned char>(frame.data[0]);
    // With at most 11, the first code width is at most 12 bits and the two special codes fit the
    // table of 4096 entries. Empty data reads as 0 and is refused here.
    if (min_size < 1 || min_size > 11) throw OSError(failed + "its code size is " + std::to_string(min_size));
    const std::uint32_t clear = 1u << min_size, end = clear + 1;
    // Holds how many pixels each code stands for, which is all that counting needs. With code size
    // 2, the codes 4 (clear), 1, 6, 1 give 0 + 1 + 2 + 1 = 4 pixels, enough for a 2x2 frame.
    std::array<std::uint32_t, 4096> length{};
    for (std::uint32_t c = 0; c < clear; ++c) length[c] = 1;
    std::uint32_t next = clear + 2;
    int width = min_size + 1;
    constexpr std::uint32_t kNone = 4096;  // no code read since the last clear
    std::uint32_t previous = kNone;
    std::uint64_t coded = 0;
    SubBlockBits bits(frame.data.substr(1));
    while (coded < need) {
        std::optional<std::uint32_t> code = bits.take(width);
        if (!code || *code == end) break;
        if (*code == clear) {
            next = clear + 2;
            width = min_size + 1;
            previous = kNone;
            continue;
        }
        std::uint32_t run = 0;
        // Right after a clear, or at the start, only a single-pixel code is valid, because no
        // earlier string exists to extend.
        if (*code < next && (previous != kNone || *code < clear)) run = length[*code];
        else if (*code == next && previous != kNone) run = length[previous] + 1;
        else throw OSError(failed + "its data names LZW code " + std::to_string(*code) + " before defining it");
        // The first code after a clear adds no entry, and a full table stays as it is until the
        // next clear.
        if (previous != kNone && next < 4096) {
            length[next++] = length[previous] + 1;
            // Codes grow by a bit once next no longer fits: with code size 2, next reaching 8
            // turns 3-bit codes into 4-bit ones. They stay at 12 bits when the table is full.
            if (next == (1u << width) && width < 12) ++width;
        }
        coded += run;
        previous = *code;
    }
    if (coded < need)
        throw OSError(failed + "its data codes " + std::to_string(coded) + " of its " + std::to_string(frame.width) + "x" +
                      std::to_string(frame.height) + " pixels");
}

std::optional<GifScan> scan_gif(const ByteReader& b) {
    if (!b.starts(0, "GIF87a") && !b.starts(0, "GIF89a")) return std::nullopt;
    auto w = b.le16(6), h = b.le16(8), flags = b.u8(10);
    if (!w || !h || !flags) return std::nullopt;
    GifScan scan{*w, *h, {}};
    // The low three flag bits give the table size: 7 means 3 << 8 = 768 bytes, or 256 colours.
    std::size_t global = (*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0;
    std::string_view global_palette = b.view().substr(std::min<std::size_t>(13, b.size()), global);
    std::size_t at = 13 + global;
    // Collects the settings of a graphic control block until the next image takes them; they are
    // reset after each frame so that they do not leak into later ones.
    GifFrame control;
    while (auto tag = b.u8(at)) {
        if (*tag == 0x3B) break;
        if (*tag == 0x21) {
            if (b.u8(at + 1) == 0xF9u && b.u8(at + 2) == 4u && b.has(at + 3, 4)) {
                std::uint32_t packed = *b.u8(at + 3);
                control.disposal = static_cast<int>((packed >> 2) & 7);
                // The file counts hundredths of a second: 10 becomes 100 ms.
                control.delay_ms = static_cast<int>(*b.le16(at + 4)) * 10;
                control.transparent = (packed & 1) ? static_cast<int>(*b.u8(at + 6)) : -1;
            }
            at = skip_sub_blocks(b, at + 2);
        } else if (*tag == 0x2C) {
            // Being able to read the descriptor's last byte proves that the eight bytes before it
            // are there, so the values below can be dereferenced.
            auto local = b.u8(at + 9);
            if (!local) break;
            GifFrame frame = control;
            frame.x = *b.le16(at + 1), frame.y = *b.le16(at + 3), frame.width = *b.le16(at + 5), frame.height = *b.le16(at + 7);
            frame.interlaced = (*local & 0x40) != 0;
            std::size_t table = (*local & 0x80) ? 3u << ((*local & 7) + 1) : 0;
            frame.palette = table ? b.view().substr(std::min(at + 10, b.size()), table) : global_palette;
            at += 10 + table;
            std::size_t end = skip_sub_blocks(b, at + 1);
            // The data keeps its leading code size byte and its sub-block lengths, as the data
            // check expects. The two min calls make it empty when the file ends before it.
            frame.data = b.view().substr(std::min(at, b.size()), end - std::min(at, end));
            scan.frames.push_back(frame);
            control = GifFrame{};
            at = end;
        } else {
            ++at;  // stray bytes between blocks are skipped, as the reference reader does
        }
    }
    if (scan.frames.empty()) return std::nullopt;
    // A screen of no width or height is the first frame's extent, as the reference reader widens
    // its picture to a frame that reaches past the screen.
    const GifFrame& first = scan.frames.front();
    if (scan.width == 0) scan.width = first.x + first.width;
    if (scan.height == 0) scan.height = first.y + first.height;
    return scan;
}

std::uint32_t gif_rows_decoded(const GifFrame& frame, const GifScan& scan) {
    // Also keeps the subtraction below from wrapping around for a frame that starts under the
    // screen.
    if (frame.x >= scan.width || frame.y >= scan.height) return 0;
    // Interlaced rows are stored out of order, so all are needed. Otherwise a frame 100 high at y
    // 30 on a screen 80 high needs just 50 rows.
    return frame.interlaced ? frame.height : std::min(frame.height, scan.height - frame.y);
}

std::uint64_t gif_frame_cost(const GifFrame& frame, const GifScan& scan) {
    // Even a tiny frame costs a full screen: 10x10 on 500x400 counts as 200000 pixels.
    return std::max(std::uint64_t(frame.width) * gif_rows_decoded(frame, scan), std::uint64_t(scan.width) * scan.height);
}

void check_gif_frames(const GifScan& scan, std::size_t last) {
    for (std::size_t i = 0; i <= last && i < scan.frames.size(); ++i) {
        const GifFrame& f = scan.frames[i];
        // Measures the area covering both screen and frame, in 64 bits: a 50x50 frame at x 80, y 0
        // on a 100x100 screen gives 130 * 100 = 13000. The index last is included.
        check_picture_pixels(std::max<std::uint64_t>(f.x + std::uint64_t(f.width), scan.width) *
                             std::max<std::uint64_t>(f.y + std::uint64_t(f.height), scan.height));
    }
}

}  // namespace zanth_tessel::image
