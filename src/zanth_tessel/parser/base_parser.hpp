#pragma once
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::parser {

// A parser gives loaded elements their document structure.
class BaseParser : public Component {
public:
    virtual Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::parser
