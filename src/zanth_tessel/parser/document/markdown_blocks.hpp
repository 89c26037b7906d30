#pragma once
// The lines of a Markdown file (one element each, as the text loader makes them) read as
// blocks: an ATX heading line ("#" to "######", then a space or the line's end, outside fenced
// code) becomes a title ("#") or heading element ("##" is "heading 1", as the chunker writes
// them back) holding the heading text; the other lines between blank lines become one paragraph
// element each, their line breaks kept and the last one dropped; a fenced code block ("```" or
// "~~~" up to the same fence) is one paragraph element, blank lines and "#" lines inside
// included. Blank lines separate blocks and give no element.
#include <string_view>
#include <vector>

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser::markdown_blocks {

// Whether `source` (an element's recorded source) names a Markdown file: ".md" or ".markdown",
// in any letter case.
bool is_markdown_source(std::string_view source);

// The blocks of `lines`, the consecutive line elements of one Markdown file; each block takes
// the metadata of its first line.
std::vector<model::Element> read_blocks(std::vector<model::Element> lines);

}  // namespace zanth_tessel::parser::markdown_blocks
