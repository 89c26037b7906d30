#pragma once
// The error kind of the HTML loaders, the head extraction and the tag-tree walks.
#include <exception>
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::loader {

class HtmlLoadException : public Exception {
public:
    explicit HtmlLoadException(std::string message, std::exception_ptr cause = nullptr)
        : Exception(std::move(message)), cause_(std::move(cause)) {}
    const char* kind() const noexcept override { return "HtmlLoadException"; }
    // The failure this exception replaced, when there was one.
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// Rethrows the exception being handled as HtmlLoadException(prefix + its message), chained to it.
[[noreturn]] void rethrow_as_html_load_exception(const std::string& prefix);

}  // namespace zanth_tessel::loader
