#pragma once
// The pixels a run-length bitmap's codes define, counted without drawing them: a kilobyte of
// codes may claim 13000 x 13000 pixels, and the decoder takes room for all of them first.
#include <cstdint>
#include <string_view>

namespace zanth_tessel::image {

// The pixels of a `width` x `height` RLE8 (or RLE4) bitmap that the codes in `data` reach, up to
// width * height: runs (cut at the end of their row), absolute runs, end-of-line (which fills the
// rest of its row) and deltas (whose skipped pixels count, as the decoder fills them). Counting
// stops at end-of-bitmap or where the codes end. Linear in the codes' length.
std::uint64_t bmp_rle_pixels(std::string_view data, std::uint64_t width, std::uint64_t height, bool rle4);

}  // namespace zanth_tessel::image
