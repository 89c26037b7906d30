#pragma once
#include <vector>

#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

// DOCX sources: uncategorized elements take their structure from the paragraph style the loader
// wrote under `style_name` ("Heading N", "Title", "Header", "Footer"; anything else is a
// paragraph); then every element with blank text is dropped.
class DOCXParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;

protected:
    // The elements whose text is not blank, in order.
    virtual std::vector<model::Element> _remove_empty_elements(const std::vector<model::Element>& elements);
};

}  // namespace zanth_tessel::parser
