/*
 * Converts loaded dictionaries to elements, settles the structure of uncategorized ones, filters
 * out blanks and converts the rest back, with the mapping and the filter as virtual hooks that a
 * subclass can replace separately.
 */
#include "zanth_tessel/parser/document/google_docs_json_parser.hpp"

#include "zanth_tessel/parser/document/parser_utils.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

Value GoogleDocsJSONParser::parse(const Value& loaded_elements, const Kwargs&) {
    auto elements = Element::from_list_dict(loaded_elements);
    parser_utils::restructure_uncategorized(elements, "named_style_type", [this](const std::string& named_style_type) {
        return _map_named_style_to_structure(named_style_type);
    });
    return Element::to_list_dict(_remove_empty_elements(elements));
}

std::string GoogleDocsJSONParser::_map_named_style_to_structure(const std::string& named_style_type) {
    // Keys are compared exactly, so "HEADING_2" gives HEADING[2], while "heading_2" or the "" read
    // from an absent style falls through to PARAGRAPH.
    for (const auto& [style, structure] : google_docs_json_parser::NAMED_STYLE_TO_STRUCTURE)
        if (style == named_style_type) return std::string(structure);
    return std::string(element::PARAGRAPH);
}

std::vector<Element> GoogleDocsJSONParser::_remove_empty_elements(const std::vector<Element>& elements) {
    return parser_utils::non_blank(elements);
}

}  // namespace zanth_tessel::parser
