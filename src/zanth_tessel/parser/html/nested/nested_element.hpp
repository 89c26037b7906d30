#pragma once
// NestedElement: the working record of the nested HTML parser, an Element with its position in
// the parser's output.
#include <cstdint>

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser {

class NestedElement : public model::Element {
public:
    NestedElement(std::string text, std::string structure, model::ElementMetadata metadata, std::int64_t element_id = 0)
        : model::Element(std::move(text), std::move(metadata), std::move(structure)), element_id(element_id) {}

    std::int64_t element_id = 0;

    // A new Element whose metadata copy carries "element_id"; the record is left unchanged.
    model::Element to_element() const;
};

}  // namespace zanth_tessel::parser
