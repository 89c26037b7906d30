#include "formats/image/gif_scan.hpp"

#include <algorithm>

#include "formats/image/image_file.hpp"

namespace zanth_tessel::image {
namespace {

// Skips data sub-blocks from `at`; returns the position after the terminator (or the end).
std::size_t skip_sub_blocks(const ByteReader& b, std::size_t at) {
    while (auto n = b.u8(at)) {
        if (*n == 0) return at + 1;
        at += 1 + *n;
    }
    return b.size();
}

}  // namespace

std::optional<GifScan> scan_gif(const ByteReader& b) {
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

std::uint32_t gif_rows_decoded(const GifFrame& frame, const GifScan& scan) {
    if (frame.x >= scan.width || frame.y >= scan.height) return 0;
    return frame.interlaced ? frame.height : std::min(frame.height, scan.height - frame.y);
}

std::uint64_t gif_frame_cost(const GifFrame& frame, const GifScan& scan) {
    return std::max(std::uint64_t(frame.width) * gif_rows_decoded(frame, scan), std::uint64_t(scan.width) * scan.height);
}

void check_gif_frames(const GifScan& scan, std::size_t last) {
    for (std::size_t i = 0; i <= last && i < scan.frames.size(); ++i) {
        const GifFrame& f = scan.frames[i];
        check_picture_pixels(std::max<std::uint64_t>(f.x + std::uint64_t(f.width), scan.width) *
                             std::max<std::uint64_t>(f.y + std::uint64_t(f.height), scan.height));
    }
}

}  // namespace zanth_tessel::image
