#pragma once
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

// Plain-text sources: every uncategorized element becomes a paragraph; nothing else changes.
// The lines of a Markdown file (a source named ".md" or ".markdown") are read as its blocks
// instead (markdown_blocks.hpp): headings become title and heading elements, the lines between
// blank lines one paragraph, and blank lines go.
class TXTParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    // The same on the records themselves.
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs = {}) override;
};

}  // namespace zanth_tessel::parser
