#pragma once
// PipelineParser: runs parsers one after another, each on the previous one's result.
#include <memory>
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

class PipelineParser {
public:
    PipelineParser() = default;

    // Appends `parser`; the same parser may be added more than once. Nothing is checked.
    void add_parser(std::shared_ptr<BaseParser> parser);

    // Hands the running list to each parser as `loaded_elements`, with every option given here.
    // With no parsers the result is `elements` itself. A parser's error leaves at once.
    // TypeError when `kwargs` holds "loaded_elements" and there is a parser to run.
    Value parse(const Value& elements, const Kwargs& kwargs = {}) const;
    // The same on Element records, each parser's parse_elements() in turn.
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs = {}) const;

    // Running order, first added first. Public: the host may read it.
    std::vector<std::shared_ptr<BaseParser>> parsers;
};

}  // namespace zanth_tessel::parser
