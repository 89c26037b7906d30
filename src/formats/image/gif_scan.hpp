#pragma once
// The images of a GIF file, as stored: each one's rectangle, control extension, colour table and
// LZW data, and what decoding each costs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/image/byte_reader.hpp"

namespace zanth_tessel::image {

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

// The logical screen and every image of a GIF file; nullopt when `b` is no GIF or holds none.
std::optional<GifScan> scan_gif(const ByteReader& b);

// The rows of `frame` that decoding it alone reads. Rows below the screen are never shown, and
// an image that is not interlaced stores its rows top down, so its decoder can stop at the
// screen's last row; an interlaced one stores them in passes and is decoded whole. A frame that
// starts right of or below the screen shows nothing and is not decoded.
std::uint32_t gif_rows_decoded(const GifFrame& frame, const GifScan& scan);

// What decoding `frame` costs: its own decoded rows, or the screen it is drawn on when larger.
std::uint64_t gif_frame_cost(const GifFrame& frame, const GifScan& scan);

// The decoders fill what a frame's data does not code (it ends before the frame's last pixel, or
// names a code it has not defined) and pass it on: such a frame fails here, OSError "GIF frame N
// does not decode: ...", before it is decoded. Counts the pixels the LZW codes stand for without
// producing them (a code's length is its prefix's plus one).
void check_gif_frame_data(const GifFrame& frame, std::size_t index);

// The reference reader widens the picture to a frame that reaches past the screen and applies
// the pixel bound to that: frames 0..last are checked so, before any is decoded.
void check_gif_frames(const GifScan& scan, std::size_t last);

}  // namespace zanth_tessel::image
