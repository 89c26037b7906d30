/*
 * Admits a cost only if both running totals stay within their limits; starting a page clears just
 * the page's total.
 */
#include "formats/pdf/pixel_budget.hpp"

#include <algorithm>
#include <cmath>

#include "support/errors.hpp"

namespace zanth_tessel::formats::pdf {

PixelBudget::PixelBudget(std::int64_t page_pixels, std::int64_t file_pixels)
    : page_pixels_(page_pixels), file_pixels_(file_pixels) {
    if (page_pixels <= 0 || file_pixels <= 0)
        throw ValueError("the pixel budgets of a PDF file's pictures must be positive numbers of pixels");
}

bool PixelBudget::take(double pixels) {
    // The negated comparison also refuses NaN; a negative cost would give room back.
    if (!(pixels >= 0) || !std::isfinite(pixels)) return false;
    // Exactly filling a limit is allowed: with 60 of 100 used, 40 passes, 41 fails.
    if (page_used_ + pixels > static_cast<double>(page_pixels_) || file_used_ + pixels > static_cast<double>(file_pixels_))
        return false;
    page_used_ += pixels;
    file_used_ += pixels;
    return true;
}

double PixelBudget::room() const {
    return std::max(0.0, std::min(static_cast<double>(page_pixels_) - page_used_,
                                  static_cast<double>(file_pixels_) - file_used_));
}

}  // namespace zanth_tessel::formats::pdf
