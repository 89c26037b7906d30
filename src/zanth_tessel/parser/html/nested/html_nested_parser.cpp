/*
 * Runs one page's tree through a processor local to the call, so element numbering and collected
 * results never carry over between pages.
 */
#include "zanth_tessel/parser/html/nested/html_nested_parser.hpp"

#include "zanth_tessel/parser/html/nested/html_json_processor.hpp"

namespace zanth_tessel::parser {

Value HTMLNestedParser::parse(const Value& loaded_elements, const Kwargs&) {
    HTMLJsonProcessor processor;
    return model::Element::to_list_dict(processor.process_item(loaded_elements));
}

}  // namespace zanth_tessel::parser
