#pragma once
// PageRenderer: pictures of PDF pages (or of an area of one) as PNG bytes, drawn by MuPDF in the
// displayed frame (origin at the top-left corner of the page as shown, /Rotate applied), RGB on
// white, annotations drawn. The document is opened once and read a page at a time.
#include <string>
#include <vector>

#include "formats/pdf/context.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::formats::pdf {

struct ClipRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // left, top, right, bottom, in points
};

// No picture larger than this many pixels is drawn (ValueError): a tiny file must not demand
// gigabytes of pixels.
inline constexpr double kMaxRenderPixels = 178'956'970;

// What PageRenderer::render_png draws, for a document opened elsewhere on `context`: the page
// at `index` (in range) clipped to `clip` at `scale`. Errors name `path`. What the drawing met of
// the page run's limits goes to `warnings` when given (PageRun::take_warnings).
std::string render_page_png(Context& context, fz_document* doc, int index, const ClipRect& clip, double scale,
                            const std::string& path, std::vector<std::string>* warnings = nullptr);

class PageRenderer {
public:
    // FileNotFoundError / OSError for a file that cannot be opened, ValueError for one MuPDF
    // cannot read; both name the file.
    explicit PageRenderer(std::string path);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    int page_count() const { return page_count_; }

    // The area `clip` of page `index` (from 0) at one pixel per point times `scale`. The pixel
    // box is the clip (cut to the page) rounded outward. IndexError for a page out of range,
    // ValueError for an empty area, one over the pixel bound, or a page MuPDF cannot draw.
    std::string render_png(int index, const ClipRect& clip, double scale = 1.0);

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::string path_;
    Context context_;
    fz_document* doc_ = nullptr;
    int page_count_ = 0;
};

}  // namespace zanth_tessel::formats::pdf
