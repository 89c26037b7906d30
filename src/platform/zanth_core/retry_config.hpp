#pragma once
// Stand-in for the core library's retry record.
#include <exception>
#include <functional>
#include <optional>

namespace zanth_core {

struct RetryConfig {
    int max_retries = 3;
    double base_delay = 1.0;  // seconds
    double max_delay = 60.0;  // seconds
    bool jitter = true;
    std::optional<double> timeout;  // seconds
    // Which failures are retried; empty: every std::exception.
    std::function<bool(const std::exception&)> retry_on_exceptions;

    bool should_retry(const std::exception& error) const {
        return !retry_on_exceptions || retry_on_exceptions(error);
    }
    RetryConfig with_retry_on(std::function<bool(const std::exception&)> predicate) const {
        RetryConfig copy = *this;
        copy.retry_on_exceptions = std::move(predicate);
        return copy;
    }
};

}  // namespace zanth_core
