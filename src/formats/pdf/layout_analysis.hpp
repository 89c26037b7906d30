#pragma once
// Layout analysis: a page's characters grouped into text lines and text boxes ("text
// containers"), with the classic parameters and defaults (line_overlap 0.5, char_margin 2.0,
// line_margin 0.5, word_margin 0.1, horizontal text only).
//
// - Consecutive characters share a line when they overlap vertically by more than line_overlap
//   of the lower one's height and lie closer than char_margin times the wider one's width.
// - Within a line a " " is inserted before a character that starts further than word_margin
//   times its larger dimension to the right of the previous character's right edge; every line
//   ends with "\n".
// - Lines become one box when they are neighbours: within line_margin times the line's height
//   of each other vertically, of the same height and left-, right- or centre-aligned within that
//   distance. A box lists its lines top to bottom.
// - Characters inside figures (form XObjects) are not grouped. Lines that are empty (no width
//   or height, or white space only) stand alone at page level.
#include <string>
#include <vector>

#include "formats/pdf/page_content.hpp"

namespace zanth_tessel::formats::pdf {

struct LayoutParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
};

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

// One item of a line: a character of the page, or text the analysis inserted (" " or "\n").
struct LineItem {
    int char_index = -1;  // into PageContent::chars; -1 for inserted text
    char inserted = 0;
};

struct TextLine : Box {
    std::vector<LineItem> items;
};

// A text container: a box of lines, or a bare line at page level (`is_line`, one entry in
// `lines`, whose children are characters rather than lines).
struct TextContainer : Box {
    std::vector<TextLine> lines;
    bool is_line = false;
};

// Text boxes in grouping order, then the stand-alone lines.
std::vector<TextContainer> analyze_layout(const PageContent& page, const LayoutParams& params = {});

// The box-building step of `analyze_layout`, given the non-empty lines in page order and the
// page frame: boxes in grouping order, each listing its lines top to bottom.
std::vector<TextContainer> group_lines(const std::vector<TextLine>& lines, const Box& page, double line_margin);

// The text of a line or container: characters and inserted text in order.
std::string line_text(const TextLine& line, const std::vector<Char>& chars);
std::string container_text(const TextContainer& container, const std::vector<Char>& chars);

}  // namespace zanth_tessel::formats::pdf
