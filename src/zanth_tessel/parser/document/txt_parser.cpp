#include "zanth_tessel/parser/document/txt_parser.hpp"

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

Value TXTParser::parse(const Value& loaded_elements, const Kwargs& kwargs) {
    return Element::to_list_dict(parse_elements(Element::from_list_dict(loaded_elements), kwargs));
}

std::vector<Element> TXTParser::parse_elements(std::vector<Element> elements, const Kwargs&) {
    for (auto& e : elements)
        if (e.structure == element::UNCATEGORIZED_TEXT) e.structure = element::PARAGRAPH;
    return elements;
}

}  // namespace zanth_tessel::parser
