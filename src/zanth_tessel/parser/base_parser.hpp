#pragma once
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::parser {

// A parser gives loaded elements their document structure.
class BaseParser : public Component {
public:
    virtual Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) = 0;
    // The element path: the same work on Element records, for pipelines that pass records from
    // stage to stage and make dictionaries only at their ends. The default converts and calls
    // parse(); parsers that work on records override it.
    virtual std::vector<model::Element> parse_elements(std::vector<model::Element> elements,
                                                       const Kwargs& kwargs = {});
};

}  // namespace zanth_tessel::parser
