#pragma once
// ErrorType: an exception type as a value, for lists of failures that are retried.
#include <exception>
#include <functional>
#include <string>

namespace zanth_tessel::indexer::vector {

struct ErrorType {
    std::string name;
    std::function<bool(const std::exception&)> matches;
};

template <class E>
ErrorType error_type(std::string name) {
    return ErrorType{std::move(name), [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; }};
}

}  // namespace zanth_tessel::indexer::vector
