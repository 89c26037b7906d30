/*
 * Flattens a working record into a plain element, its number going from a field into a metadata
 * entry.
 */
#include "zanth_tessel/parser/html/nested/nested_element.hpp"

namespace zanth_tessel::parser {

model::Element NestedElement::to_element() const {
    model::ElementMetadata copy = metadata;
    copy.set("element_id", element_id);
    return model::Element(text, std::move(copy), structure);
}

}  // namespace zanth_tessel::parser
