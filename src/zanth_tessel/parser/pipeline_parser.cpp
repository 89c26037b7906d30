/*
 * Chains the parsers by feeding each one's result to the next, on raw values in parse and on
 * Element records in parse_elements. The option check comes before the first parser runs, so a
 * refused call has done no work.
 */
#include "zanth_tessel/parser/pipeline_parser.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::parser {

void PipelineParser::add_parser(std::shared_ptr<BaseParser> parser) {
    parsers.push_back(std::move(parser));
}

Value PipelineParser::parse(const Value& elements, const Kwargs& kwargs) const {
    if (parsers.empty()) return elements;
    // The list travels under this name, so the same name among the options would be given twice.
    if (kwargs.contains("loaded_elements"))
        throw TypeError(parsers.front()->class_name() +
                        ".parse() got multiple values for keyword argument 'loaded_elements'");
    // The first parser reads `elements` directly, so the caller's list need not be copied into
    // `running` first; the loop therefore starts at 1.
    Value running = parsers.front()->parse(elements, kwargs);
    for (std::size_t i = 1; i < parsers.size(); ++i) running = parsers[i]->parse(running, kwargs);
    return running;
}

std::vector<model::Element> PipelineParser::parse_elements(std::vector<model::Element> elements,
                                                           const Kwargs& kwargs) const {
    if (parsers.empty()) return elements;
    if (kwargs.contains("loaded_elements"))
        throw TypeError(parsers.front()->class_name() +
                        ".parse() got multiple values for keyword argument 'loaded_elements'");
    // The vector is owned here, so it moves into each parser and its result replaces it.
    for (const auto& parser : parsers) elements = parser->parse_elements(std::move(elements), kwargs);
    return elements;
}

}  // namespace zanth_tessel::parser
