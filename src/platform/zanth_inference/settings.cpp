/*
 * Reads typed settings from constructor options. An absent setting and a null one count as the
 * same, while a value of the wrong type throws instead of falling back.
 */
#include "platform/zanth_inference/settings.hpp"

#include "support/errors.hpp"

namespace zanth_inference::settings {

using zanth_tessel::Kwargs;

// An empty string counts as given and is returned as it is, not replaced by the fallback.
std::string text(const Kwargs& kwargs, const std::string& name, const std::string& fallback) {
    const auto* value = kwargs.find(name);
    if (!value || value->is_null()) return fallback;
    if (!value->is_string()) throw zanth_tessel::TypeError("Setting '" + name + "' must be a string");
    return value->get<std::string>();
}

// The empty default of text() lets one test cover absent, null and empty; `owner` opens the error
// message.
std::string required_text(const Kwargs& kwargs, const std::string& name, const std::string& owner) {
    std::string value = text(kwargs, name);
    if (value.empty()) throw zanth_tessel::ValueError(owner + " requires the setting '" + name + "'");
    return value;
}

double number(const Kwargs& kwargs, const std::string& name, double fallback) {
    const auto* value = kwargs.find(name);
    if (!value || value->is_null()) return fallback;
    if (!value->is_number()) throw zanth_tessel::TypeError("Setting '" + name + "' must be a number");
    return value->get<double>();
}

// Only an absent or null setting takes the fallback; a given 0 is kept.
long integer(const Kwargs& kwargs, const std::string& name, long fallback) {
    return optional_integer(kwargs, name).value_or(fallback);
}

// The empty optional lets a caller tell "not set" from 0, as the embedding client does to leave
// "dimensions" out.
std::optional<long> optional_integer(const Kwargs& kwargs, const std::string& name) {
    const auto* value = kwargs.find(name);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number_integer()) throw zanth_tessel::TypeError("Setting '" + name + "' must be an integer");
    return value->get<long>();
}

zanth_tessel::net::Headers bearer_authorization(const zanth_tessel::Kwargs& kwargs) {
    std::string key = text(kwargs, "api_key");
    // Without a key there is no header at all, rather than a "Bearer " with nothing after it.
    if (key.empty()) return {};
    return {{"Authorization", "Bearer " + key}};
}

}  // namespace zanth_inference::settings
