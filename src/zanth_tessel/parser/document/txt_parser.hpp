#pragma once
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

// Plain-text sources: every uncategorized element becomes a paragraph; nothing else changes.
class TXTParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    // The same on the records themselves, changed in place.
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs = {}) override;
};

}  // namespace zanth_tessel::parser
