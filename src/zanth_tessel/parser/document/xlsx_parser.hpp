#pragma once
#include <string_view>

#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

namespace xlsx_parser {
// A default worksheet name ("Sheet" and digits), never used as a caption. Matched case-sensitively.
inline constexpr std::string_view DEFAULT_SHEET_NAME_PATTERN = "^Sheet\\d+$";
}  // namespace xlsx_parser

// XLSX sources: each element's `raw_table` loses its blank outer rows and columns and is rendered
// again as the element's Markdown text, captioned with its `sheet_name` unless that is a default
// name; elements whose table trims down to nothing are dropped. Structures are not touched.
class XLSXParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;

protected:
    // Removes the empty outer rows, then the empty outer columns, of `raw_table` in place and
    // returns it. A cell is empty only when it is the empty string.
    virtual Value& _remove_empty_outer_cells(Value& raw_table);
};

}  // namespace zanth_tessel::parser
