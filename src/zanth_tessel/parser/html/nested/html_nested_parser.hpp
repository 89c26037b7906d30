#pragma once
// HTMLNestedParser: the nested HTML JSON of one page (HTMLNestedLoader's result) as flat,
// numbered element dictionaries; a fresh HTMLJsonProcessor per call.
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

class HTMLNestedParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
};

}  // namespace zanth_tessel::parser
