#pragma once
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::wenra_router {

// A router routes an input into different processing pipelines by certain criteria.
class BaseWenraRouter : public Component {
public:
    virtual Value route(const std::vector<Value>& args, const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::wenra_router
