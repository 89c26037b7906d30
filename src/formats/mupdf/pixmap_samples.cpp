/*
 * Copies a pixmap row by row into a buffer without gaps.
 */
#include "formats/mupdf/pixmap_samples.hpp"

#include <algorithm>

namespace zanth_tessel::mupdf {

std::vector<std::uint8_t> packed_samples(fz_context* ctx, fz_pixmap* pixmap) {
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pixmap));
    const auto height = static_cast<std::size_t>(fz_pixmap_height(ctx, pixmap));
    // Bytes of real data in a row, one per component: 10 pixels of 3 components are 30 bytes,
    // though the next row may start at 32.
    const std::size_t row = static_cast<std::size_t>(fz_pixmap_width(ctx, pixmap)) *
                            static_cast<std::size_t>(fz_pixmap_components(ctx, pixmap));
    std::vector<std::uint8_t> packed(row * height);
    for (std::size_t y = 0; y < height; ++y) std::copy_n(samples + y * stride, row, packed.data() + y * row);
    return packed;
}

}  // namespace zanth_tessel::mupdf
