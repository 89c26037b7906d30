#pragma once
// CharDevice: runs a page's content stream through MuPDF and records every character and every
// painted path of the page into a PageContent.
//
// Character geometry follows the layout analysis this library reproduces: the box spans the
// glyph's advance width horizontally and runs from the font's descent to descent + font size
// vertically, in text space, transformed by the text and current matrices; `size` is the box
// height. Each glyph stands where that analysis's own pen puts it: advanced by the widths it
// knows (a simple font's /Widths as written, a standard font's metrics by character) from the
// operator that last set the text line, with character spacing between the glyphs of one show
// operator only, and computed in double precision from the operators' operands where that pen
// agrees with MuPDF's (so that ties at the grouping limits fall the same way). Invisible and
// clipping text is recorded too. Text and paths drawn inside form
// XObjects are marked `in_figure`. Annotations are not run.
#include <memory>
#include <string>

#include "formats/pdf/page_content.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

class FontReadingCache;

class CharDevice {
public:
    // `font_readings` is the document's, kept by the caller for as long as the device.
    CharDevice(fz_context* ctx, pdf_document* doc, FontReadingCache& font_readings);
    ~CharDevice();
    CharDevice(const CharDevice&) = delete;
    CharDevice& operator=(const CharDevice&) = delete;

    // Runs `page` with `ctm` (PDF user space to the page frame) and appends what it draws to
    // `out`; with `with_chars` false only its paths (the content still runs in full, so a damaged
    // stream fails alike). Returns "" when the content ran completely, else what went wrong
    // (MuPDF's message); `out` then keeps what was drawn before the error. Sets `out.readable`.
    std::string run(pdf_page* page, fz_matrix ctm, PageContent& out, bool with_chars = true);

    struct State;  // shared with MuPDF's callbacks

private:
    std::unique_ptr<State> state_;
};

}  // namespace zanth_tessel::formats::pdf
