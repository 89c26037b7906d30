/*
 * Plays a scanned GIF onto one RGBA canvas that is kept between calls. For each frame the data is
 * checked, wrapped as a small GIF of its own, decoded and painted at its offset; the whole canvas
 * is then encoded and the frame's disposal applied. Each picture depends on the canvas left by the
 * earlier ones, so frames cannot be skipped or reordered.
 */
#include "formats/image/gif_player.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/image/image_codec.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// A GIF of the first `rows` rows of `frame` alone on a canvas of that size, for the decoder.
std::string lone_gif_frame(const GifFrame& frame, std::uint32_t rows) {
    auto le16 = [](std::string& out, std::uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    std::string out = "GIF89a";
    le16(out, frame.width);
    le16(out, rows);
    // Finds the size field for a table of 3 * 2^(bits + 1) bytes: a palette of 48 bytes stops at
    // bits 3, giving flags 0xF3. A palette of another length, such as one cut short by the file's
    // end, is left out.
    int bits = 0;
    while (bits < 7 && (3u << (bits + 1)) < frame.palette.size()) ++bits;
    bool full_table = !frame.palette.empty() && frame.palette.size() == (3u << (bits + 1));
    out.push_back(static_cast<char>(full_table ? 0xF0 | bits : 0));
    out.append(std::string_view("\0\0", 2));
    if (full_table) out.append(frame.palette);
    // Only transparency is passed on; delay, disposal and offset are left at zero because the
    // player applies them itself.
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

}  // namespace

GifPlayer::GifPlayer(GifScan scan) : scan_(std::move(scan)) {
    canvas_.width = static_cast<int>(scan_.width);
    canvas_.height = static_cast<int>(scan_.height);
    canvas_.mode = "RGBA";
    canvas_.bands = 4;
    canvas_.pixels.assign(std::size_t(scan_.width) * scan_.height * 4, 0);
}

std::string GifPlayer::next() {
    const GifFrame& frame = scan_.frames.at(next_);
    // next_ moves on before the check can throw, so a call after a bad frame continues with the
    // following one.
    check_gif_frame_data(frame, next_++);
    const std::uint32_t rows = gif_rows_decoded(frame, scan_);
    std::vector<std::uint8_t> before;
    if (frame.disposal == 3) before = canvas_.pixels;
    if (rows > 0 && frame.width > 0) draw(image_codec().decode(lone_gif_frame(frame, rows), "GIF frame"), frame);
    // Encoded before disposal, which must affect only what later frames are drawn over.
    std::string encoded = image_codec().encode_gif_frame(canvas_, frame.delay_ms);
    if (frame.disposal == 2) clear(frame);
    if (frame.disposal == 3) canvas_.pixels = std::move(before);
    return encoded;
}

void GifPlayer::draw(const Raster& picture, const GifFrame& frame) {
    if (picture.bands != 4 && picture.bands != 3) throw OSError("cannot decode the frame");
    for (std::uint32_t row = 0; row < frame.height && frame.y + row < scan_.height; ++row) {
        if (row >= static_cast<std::uint32_t>(picture.height)) break;
        for (std::uint32_t col = 0; col < frame.width && frame.x + col < scan_.width; ++col) {
            if (col >= static_cast<std::uint32_t>(picture.width)) break;
            const std::uint8_t* from = &picture.pixels[(std::size_t(row) * picture.width + col) * picture.bands];
            // A fully transparent pixel leaves the canvas as it is; other pixels are written
            // opaque.
            if (picture.bands == 4 && from[3] == 0) continue;
            std::uint8_t* to = &canvas_.pixels[(std::size_t(frame.y + row) * scan_.width + frame.x + col) * 4];
            to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
        }
    }
}

void GifPlayer::clear(const GifFrame& frame) {
    for (std::uint32_t row = frame.y; row < std::min(frame.y + frame.height, scan_.height); ++row) {
        // Clips to the screen: x 8 and width 5 on a screen 10 wide give end 10, so 2 pixels, 8
        // bytes, are zeroed per row. Zero means transparent, not a background colour.
        std::uint32_t end = std::min(frame.x + frame.width, scan_.width);
        if (frame.x >= end) continue;
        auto first = canvas_.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t(row) * scan_.width + frame.x) * 4);
        std::fill(first, first + static_cast<std::ptrdiff_t>((end - frame.x) * 4), std::uint8_t{0});
    }
}

}  // namespace zanth_tessel::image
