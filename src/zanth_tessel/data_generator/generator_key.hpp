#pragma once
// The language-model configuration of the generators that build and cache an invoker per
// configuration. Its cache key: SHA-256 (lower-case hex) of the compact, key-sorted,
// ASCII-escaped JSON array [model id, system prompt, user prompt, R, H], where R and H are the
// same JSON texts of the retry settings and the hyperparameters, entered as strings. TypeError
// when an option has no JSON form (a Kwargs object under that name).
#include <map>
#include <optional>
#include <string>

#include "platform/zanth_inference/lm_invoker.hpp"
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

// The text of option `name` (the model id, a prompt); TypeError otherwise.
std::string text_option(const Value& value, const char* name);
// The model ids of the configured API keys, as a list (the keys themselves stay out of settings).
Value model_ids(const std::map<std::string, std::string>& model_api_keys);
// The API key configured for `model_id`; none for an id that is not a text, has no key or an
// empty one.
std::optional<std::string> model_api_key(const std::map<std::string, std::string>& model_api_keys,
                                         const Value& model_id);
// The invoker's configuration: the retry settings built from `retry_config` when it is non-empty
// (RetryConfig's errors otherwise), the hyperparameters when they are; none when both are empty.
std::optional<zanth_inference::LMInvokerConfig> lm_invoker_config(const Value& retry_config,
                                                                  const Value& default_hyperparameters);

}  // namespace zanth_tessel::data_generator
