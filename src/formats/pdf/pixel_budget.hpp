#pragma once
// PixelBudget: how many pixels the pictures of one PDF file may cost, per page and in all.
// Decoding a stored picture, drawing a placed picture anew and drawing a page each cost their
// pixel count; a tiny file can ask for billions of pixels by placing one picture many times or
// squeezing it, so every picture asks the budget first and is left undrawn when it has no room.
#include <cstdint>

namespace zanth_tessel::formats::pdf {

// No single picture of more pixels than this is decoded or drawn.
inline constexpr std::int64_t kMaxPicturePixels = 178'956'970;

class PixelBudget {
public:
    // By default a page may cost what one picture of the largest size costs when it is decoded
    // and drawn again, and the whole file sixteen times that (5.7 billion pixels: some 680
    // pages of 300 dpi letter scans decoded, 340 decoded and redrawn; a minute of work). Since
    // a redraw costs at most a few times the picture's own pixels, a tiny file that places one
    // picture many times or squeezes it stays far below; the pictures past the budget keep
    // their own bytes.
    static constexpr std::int64_t kDefaultPagePixels = 2 * kMaxPicturePixels;
    static constexpr std::int64_t kDefaultFilePixels = 32 * kMaxPicturePixels;

    // ValueError unless both are positive.
    explicit PixelBudget(std::int64_t page_pixels = kDefaultPagePixels, std::int64_t file_pixels = kDefaultFilePixels);

    std::int64_t page_pixels() const { return page_pixels_; }
    std::int64_t file_pixels() const { return file_pixels_; }

    // Starts a new page: its share is whole again.
    void next_page() { page_used_ = 0; }

    // Counts `pixels` and returns true when the page and the file both have room for them;
    // otherwise counts nothing and returns false.
    bool take(double pixels);
    // What the page and the file both still have room for.
    double room() const;

private:
    std::int64_t page_pixels_;
    std::int64_t file_pixels_;
    double page_used_ = 0;
    double file_used_ = 0;
};

}  // namespace zanth_tessel::formats::pdf
