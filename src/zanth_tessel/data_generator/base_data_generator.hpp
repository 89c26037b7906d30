#pragma once
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::data_generator {

// A data generator generates data or metadata for a list of elements, usually chunks.
class BaseDataGenerator : public Component {
public:
    virtual Value generate(const Value& elements, const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::data_generator
