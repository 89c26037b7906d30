#pragma once
// Stand-in for the core library's retry record. It is built from a mapping the way the original
// is built from keyword arguments (RetryConfig(**mapping)): the six fields below, each checked
// for its type and range, and a ValidationError naming every key that is unknown or refused.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/value.hpp"

namespace zanth_core {

// One kind of failure that is worth another try: a name (as it appears in a mapping and in
// model_dump()) and a test that also accepts kinds derived from it.
struct ExceptionKind {
    std::string name;
    std::function<bool(const std::exception&)> matches;

    template <class E>
    static ExceptionKind of(std::string name) {
        return {std::move(name), [](const std::exception& error) {
                    // A base of std::exception matches every error; the cast would be a null test of a reference.
                    if constexpr (std::is_base_of_v<E, std::exception>) return true;
                    else return dynamic_cast<const E*>(&error) != nullptr;
                }};
    }
    // The kind of that name among the library's exception kinds ("Exception", "ValueError",
    // "TimeoutError", "ConnectionError", "OSError", ...); nullopt for an unknown name.
    static std::optional<ExceptionKind> named(const std::string& name);
};

struct RetryConfig {
    int max_retries = 3;             // retries after the first attempt
    double base_delay = 1.0;         // seconds, the first back-off
    double max_delay = 60.0;         // seconds, the longest back-off
    bool jitter = true;              // draw each wait from [0, back-off]
    std::optional<double> timeout;   // seconds per attempt; none: the client's own
    // Which failures are retried, tested in order; empty: every std::exception.
    std::vector<ExceptionKind> retry_on_exceptions;

    RetryConfig() = default;
    // RetryConfig(**mapping): `mapping` must be an object whose keys are field names. Values:
    // max_retries a whole number >= 0; base_delay, max_delay and timeout numbers >= 0 (timeout
    // also null); jitter a boolean; retry_on_exceptions a list of kind names. ValidationError
    // "RetryConfig: <key>: <problem>; ..." naming each failing key otherwise.
    explicit RetryConfig(const zanth_tessel::Value& mapping);

    static RetryConfig model_validate(const zanth_tessel::Value& mapping) { return RetryConfig(mapping); }
    // A copy with the entries of `update` laid over, checked as the constructor checks them.
    RetryConfig model_copy(const zanth_tessel::Value& update) const;
    // The fields as a mapping (retry_on_exceptions as its names), in declaration order.
    zanth_tessel::Value model_dump() const;

    bool should_retry(const std::exception& error) const;
    // Attempts in all, the first included.
    int attempts() const { return max_retries + 1; }
};

}  // namespace zanth_core
