#pragma once
// The table engine: every table of one page, found without being told where to look.
//
// Ruled tables ("lattice") come from the ruled-line table finder; the rest of the page is
// searched for borderless tables ("stream"), which are accepted only where at least three
// columns (two of short cells) have text edges aligned through at least four rows, never in a
// column of running lines, and apart from what stands beside them on other rows or beyond a
// rule, so running text is never taken for one. docs/tables.md describes the rules.
//
// Boxes are in the displayed frame: points, origin at the top-left corner of the page as shown,
// y growing downward.
#include <string>
#include <vector>

#include "formats/pdf/page_content.hpp"
#include "formats/pdf/text_dict.hpp"
#include "support/value.hpp"

namespace zanth_tessel::formats::pdf {

inline constexpr const char* kLattice = "lattice";
inline constexpr const char* kStream = "stream";

struct TableCell {
    double top = 0, left = 0, width = 0, height = 0;
    std::string text;
};

struct PageTable {
    std::string extraction_method;  // kLattice or kStream
    double top = 0, left = 0, width = 0, height = 0;
    // Rows of cells. Lattice: a merged cell stands in its first position and zero-size empty
    // cells hold the positions it covers; the lines of a cell are joined by "\r". Stream: every
    // position is a cell with a box of its own, an empty one spanning its row and column.
    std::vector<std::vector<TableCell>> data;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

// The page's tables, ruled ones first (in the finder's order), then borderless ones from top to
// bottom. Each box covers the cells and the characters of the table.
std::vector<PageTable> find_page_tables(const PageContent& page);

// Grows each table's box over MuPDF's character boxes (`dict` read with character boxes) whose
// centres lie in it, so that the box also covers the table's text in that geometry.
void cover_char_boxes(std::vector<PageTable>& tables, const TextDict& dict);

// The table's JSON record: "extraction_method", "top", "left", "width", "height", "right",
// "bottom" (floats) and "data" (rows of {"top", "left", "width", "height", "text"}).
Value table_record(const PageTable& table);

}  // namespace zanth_tessel::formats::pdf
