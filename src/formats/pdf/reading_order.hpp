#pragma once
// The reading order of a page's text boxes. A page of one column reads by the boxes' top edges
// (descending), then their left edges. A page set in columns reads column by column: sorted by
// top edge alone, the boxes of two columns interleave, and a paragraph of the left column is
// followed by a heading of the right one.
//
// Columns are found from the boxes' horizontal extents: a gutter is a vertical strip that the
// narrow boxes leave (almost) uncovered, between columns of about one width that each hold
// paragraphs and together most of the lines (so margin notes, tables of labels and values and
// the fragments of a formula beside a paragraph are no columns). A page-wide head or foot that
// stands over the gutter (a title and its author blocks) keeps the top-to-bottom order. The boxes
// are taken top to bottom; a box spanning columns, standing in the gutter alone or in a row of
// blocks side by side ends a band, and a band is read column by column, each top to bottom.
#include <vector>

#include "formats/pdf/layout_analysis.hpp"

namespace zanth_tessel::formats::pdf {

// Puts `boxes` in reading order (stable: boxes with equal keys keep their order).
void order_for_reading(std::vector<TextContainer>& boxes);

}  // namespace zanth_tessel::formats::pdf
