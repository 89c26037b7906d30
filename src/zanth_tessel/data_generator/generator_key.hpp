#pragma once
// The cache key of a language-model configuration: SHA-256 (lower-case hex) of the compact,
// key-sorted, ASCII-escaped JSON array [model id, system prompt, user prompt, R, H], where R and
// H are the same JSON texts of the retry settings and the hyperparameters, entered as strings.
// TypeError when an option has no JSON form (a Kwargs object under that name).
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace zanth_tessel::data_generator {

// json.dumps(value, sort_keys=True, separators=(",", ":")).
std::string compact_sorted_json(const Value& value);

std::string configuration_key(const Value& model_id, const Value& system_prompt, const Value& user_prompt,
                              const Value& retry_config, const Value& default_hyperparameters);

// The JSON value of option `name`: `fallback` when absent; TypeError when it is an object that has
// no JSON form.
Value json_option(const Kwargs& kwargs, const std::string& name, const Value& fallback);

}  // namespace zanth_tessel::data_generator
