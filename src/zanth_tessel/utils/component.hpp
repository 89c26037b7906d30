#pragma once
// Component: what every stage component can say about itself. class_name() names loggers, cache
// keys and chunk ids (the unqualified C++ class name unless overridden); settings() lists the
// constructor options that identify a configured instance (used in cache keys).
#include <string>

#include "support/value.hpp"

namespace zanth_tessel {

class Component {
public:
    virtual ~Component() = default;
    virtual std::string class_name() const;
    virtual Value settings() const { return Value::object(); }
};

}  // namespace zanth_tessel
