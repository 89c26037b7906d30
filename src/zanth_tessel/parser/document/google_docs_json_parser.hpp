#pragma once
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

namespace google_docs_json_parser {
// Google Docs named style types and the structures they give (exact, case-sensitive keys).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> NAMED_STYLE_TO_STRUCTURE = {{
    {"TITLE", model::element::TITLE},
    {"SUBTITLE", model::element::PARAGRAPH},
    {"HEADING_1", model::element::HEADING[1]},
    {"HEADING_2", model::element::HEADING[2]},
    {"HEADING_3", model::element::HEADING[3]},
    {"HEADING_4", model::element::HEADING[4]},
    {"HEADING_5", model::element::HEADING[5]},
    {"HEADING_6", model::element::HEADING[6]},
    {"NORMAL_TEXT", model::element::PARAGRAPH},
}};
}  // namespace google_docs_json_parser

// Google Docs sources: uncategorized elements take their structure from `named_style_type`;
// then every element with blank text is dropped.
class GoogleDocsJSONParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;

protected:
    // The structure for a named style type; PARAGRAPH for any value not in the table.
    virtual std::string _map_named_style_to_structure(const std::string& named_style_type);
    // The elements whose text is not blank, in order.
    virtual std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& elements);
};

}  // namespace zanth_tessel::parser
