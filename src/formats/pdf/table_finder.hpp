#pragma once
// The ruled-line table finder ("lines" strategy for both directions, default settings): edges
// from lines, rectangle sides and the straight segments of curves; edges snapped (3 pt) and
// joined (3 pt), shorter ones (< 3 pt) dropped; intersections within 3 pt; the smallest cell at
// each intersection; tables as groups of cells sharing corners, at least two cells each, ordered
// by their topmost-then-leftmost corner. Cell text is made of the characters whose midpoints lie
// in the cell, grouped into words and lines with x and y tolerance 3; words are also split where
// the text layer puts a space (see chars_to_text).
//
// Coordinates here are measured from the page's top-left corner, y growing downward.
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/page_content.hpp"

namespace zanth_tessel::formats::pdf {

struct TableBox {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool operator==(const TableBox&) const = default;
};

struct Table {
    TableBox bbox;
    // The cells ordered by left edge, then top edge.
    std::vector<TableBox> cells;
    // The grid: one row per distinct cell top, one column per distinct cell left edge; a slot
    // that no cell starts in (covered by a merged cell) is empty.
    std::vector<std::vector<std::optional<TableBox>>> rows;
};

using TableGrid = std::vector<std::vector<std::optional<std::string>>>;

std::vector<Table> find_tables(const PageContent& page);

// The text of every slot of the grid (empty slots stay empty; a cell holding no character
// gives "").
TableGrid extract_table(const Table& table, const PageContent& page);

// The characters' text grouped into words (split at white space and at gaps wider than
// `x_tolerance` or than a tenth of the character's size, the text layer's word margin) and lines
// (tops within `y_tolerance`): words joined by " ", lines by "\n".
// `chars` hold top-based boxes.
struct TopChar {
    std::string text;
    double x0, top, x1, bottom;
};
std::string chars_to_text(std::vector<TopChar> chars, double x_tolerance = 3, double y_tolerance = 3);

}  // namespace zanth_tessel::formats::pdf
