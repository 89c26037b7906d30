/*
 * Turns a loosely typed mapping into a checked retry record and back, and decides whether an error
 * deserves another try. The constructor and model_copy() share apply(), which lays the given keys
 * over what is already there: the defaults in one case, a copy of an existing record in the other.
 * Problems with single keys are collected while the mapping is walked and thrown together at the
 * end.
 */
#include "platform/zanth_core/retry_config.hpp"

#include <cmath>

#include "support/errors.hpp"

namespace zanth_core {

using zanth_tessel::Value;

// Names match exactly, case included. The name asked for is handed to the maker, so "IOError"
// tests for OSError yet still appears as "IOError" in model_dump().
std::optional<ExceptionKind> ExceptionKind::named(const std::string& name) {
    namespace zt = zanth_tessel;
    using Maker = ExceptionKind (*)(std::string);
    static const std::pair<const char*, Maker> kinds[] = {
        {"Exception", &ExceptionKind::of<std::exception>},
        {"ValueError", &ExceptionKind::of<zt::ValueError>},
        {"TypeError", &ExceptionKind::of<zt::TypeError>},
        {"KeyError", &ExceptionKind::of<zt::KeyError>},
        {"LookupError", &ExceptionKind::of<zt::LookupError>},
        {"RuntimeError", &ExceptionKind::of<zt::RuntimeError>},
        {"OSError", &ExceptionKind::of<zt::OSError>},
        {"IOError", &ExceptionKind::of<zt::OSError>},
        {"TimeoutError", &ExceptionKind::of<zt::TimeoutError>},
        {"ConnectionError", &ExceptionKind::of<zt::ConnectionError>},
    };
    for (const auto& [kind_name, make] : kinds)
        if (name == kind_name) return make(name);
    return std::nullopt;
}

namespace {

bool is_plain_number(const Value& v) { return v.is_number() && !v.is_boolean(); }

class Checker {
public:
    // Two bad keys end up in one message, such as "RetryConfig: jitter: a boolean is required;
    // foo: unknown field".
    void fail(const std::string& key, const std::string& problem) {
        if (!message_.empty()) message_ += "; ";
        message_ += key + ": " + problem;
    }
    void finish() const {
        if (!message_.empty()) throw zanth_tessel::ValidationError("RetryConfig: " + message_);
    }

private:
    std::string message_;
};

// The value returned after a failure is only a filler for the caller's assignment: the recorded
// problem makes finish() throw before apply() can return.
double non_negative(const Value& v, const std::string& key, Checker& check) {
    if (!is_plain_number(v)) {
        check.fail(key, "a number is required");
        return 0;
    }
    double x = v.get<double>();
    // NaN is not below 0, so the sign test alone would let it through; isfinite() refuses it along
    // with infinity.
    if (!std::isfinite(x) || x < 0) check.fail(key, "must be a finite number >= 0");
    return x;
}

// Keys missing from the mapping keep their current values. Fields are written before finish() may
// throw, so a refused mapping can leave `config` half changed; both callers pass an object that is
// lost with the exception.
void apply(RetryConfig& config, const Value& mapping) {
    if (!mapping.is_object()) throw zanth_tessel::ValidationError("RetryConfig: a mapping of field names is required");
    Checker check;
    for (const auto& [key, v] : mapping.items()) {
        if (key == "max_retries") {
            if (!v.is_number_integer() || v.is_boolean()) check.fail(key, "a whole number is required");
            else if (v.get<long long>() < 0 || v.get<long long>() > 1000) check.fail(key, "must be between 0 and 1000");
            else config.max_retries = static_cast<int>(v.get<long long>());
        } else if (key == "base_delay") {
            config.base_delay = non_negative(v, key, check);
        } else if (key == "max_delay") {
            config.max_delay = non_negative(v, key, check);
        } else if (key == "jitter") {
            if (!v.is_boolean()) check.fail(key, "a boolean is required");
            else config.jitter = v.get<bool>();
        } else if (key == "timeout") {
            // An explicit null clears a timeout set earlier, whereas leaving the key out keeps it.
            if (v.is_null()) config.timeout.reset();
            else config.timeout = non_negative(v, key, check);
        } else if (key == "retry_on_exceptions") {
            if (!v.is_array()) {
                check.fail(key, "a list of exception kind names is required");
                continue;
            }
            // The new list replaces the old one whole instead of adding to it. An empty array
            // therefore makes should_retry() accept every error.
            std::vector<ExceptionKind> kinds;
            for (const auto& name : v) {
                auto kind = name.is_string() ? ExceptionKind::named(name.get<std::string>()) : std::nullopt;
                if (!kind) check.fail(key, "unknown exception kind " + (name.is_string() ? name.get<std::string>() : std::string("(not a name)")));
                else kinds.push_back(std::move(*kind));
            }
            config.retry_on_exceptions = std::move(kinds);
        } else {
            check.fail(key, "unknown field");
        }
    }
    check.finish();
}

}  // namespace

RetryConfig::RetryConfig(const Value& mapping) { apply(*this, mapping); }

// The update is applied to a copy, so this record stays as it was even when the update is refused.
RetryConfig RetryConfig::model_copy(const Value& update) const {
    RetryConfig copy = *this;
    apply(copy, update);
    return copy;
}

Value RetryConfig::model_dump() const {
    Value kinds = Value::array();
    for (const auto& kind : retry_on_exceptions) kinds.push_back(kind.name);
    return Value{{"max_retries", max_retries},
                 {"base_delay", base_delay},
                 {"max_delay", max_delay},
                 {"jitter", jitter},
                 {"timeout", timeout ? Value(*timeout) : Value(nullptr)},
                 {"retry_on_exceptions", kinds}};
}

// One matching kind is enough. A kind without a test function is passed over, since calling an
// empty std::function would throw.
bool RetryConfig::should_retry(const std::exception& error) const {
    if (retry_on_exceptions.empty()) return true;
    for (const auto& kind : retry_on_exceptions)
        if (kind.matches && kind.matches(error)) return true;
    return false;
}

}  // namespace zanth_core
