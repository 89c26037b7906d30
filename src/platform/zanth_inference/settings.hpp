#pragma once
// Reading typed settings out of constructor options, with clear errors for wrong types.
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "support/kwargs.hpp"

namespace zanth_inference::settings {

// The text setting `name`; `fallback` when absent or null. TypeError for a non-text value.
std::string text(const zanth_tessel::Kwargs& kwargs, const std::string& name, const std::string& fallback = "");
// As text(), but ValueError when absent, null or empty.
std::string required_text(const zanth_tessel::Kwargs& kwargs, const std::string& name, const std::string& owner);
double number(const zanth_tessel::Kwargs& kwargs, const std::string& name, double fallback);
long integer(const zanth_tessel::Kwargs& kwargs, const std::string& name, long fallback);
std::optional<long> optional_integer(const zanth_tessel::Kwargs& kwargs, const std::string& name);
// An "Authorization: Bearer <api_key>" header when the api_key setting is given; none otherwise.
zanth_tessel::net::Headers bearer_authorization(const zanth_tessel::Kwargs& kwargs);

}  // namespace zanth_inference::settings
