/*
 * Bridges records to the dictionary form: parse_elements() converts its input, calls the derived
 * parse() and rebuilds records from the result.
 */
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {
Value BaseParser::parse(const Value&, const Kwargs&) { return nullptr; }

std::vector<model::Element> BaseParser::parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs) {
    return model::Element::from_list_dict(parse(model::Element::to_list_dict(std::move(elements)), kwargs));
}
}  // namespace zanth_tessel::parser
