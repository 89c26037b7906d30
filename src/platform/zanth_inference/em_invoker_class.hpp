#pragma once
// EMInvokerClass: an embedding invoker class as a value: its name, its constructor's parameter
// list and the constructor itself, which takes its options by name.
#include <functional>
#include <memory>
#include <string>

#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"
#include "support/kwargs.hpp"

namespace zanth_inference {

struct EMInvokerClass {
    std::string name;
    ParameterList parameters;
    std::function<std::shared_ptr<BaseEMInvoker>(const zanth_tessel::Kwargs&)> construct;
};

// The class value of an invoker type T with `static ParameterList parameters()`, a constructor
// from Kwargs and `static constexpr const char* kClassName`.
template <class T>
EMInvokerClass em_invoker_class() {
    return EMInvokerClass{T::kClassName, T::parameters(),
                          [](const zanth_tessel::Kwargs& kwargs) { return std::make_shared<T>(kwargs); }};
}

}  // namespace zanth_inference
