/*
 * Turns the options of a language-model generator into a cache key and into the pieces an invoker
 * is built from. json_option() and text_option() check what a caller passed, configuration_key()
 * hashes the checked values, and model_api_key() and lm_invoker_config() leave out whatever is
 * empty.
 */
#include "zanth_tessel/data_generator/generator_key.hpp"

#include "platform/zanth_core/retry_config.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::data_generator {

std::string compact_sorted_json(const Value& value) {
    json::DumpOptions options;
    options.item_separator = ",";
    options.key_separator = ":";
    // Sorting makes two settings objects that differ only in key order give the same text, and so
    // the same cache key.
    options.sort_keys = true;
    return json::dumps(value, options);
}

std::string configuration_key(const Value& model_id, const Value& system_prompt, const Value& user_prompt,
                              const Value& retry_config, const Value& default_hyperparameters) {
    // The two settings go in as JSON text, so an empty object enters as the string "{}". The
    // array's quoting keeps neighbouring fields apart: prompts "ab" and "c" hash differently from
    // "a" and "bc".
    Value array = Value::array({model_id, system_prompt, user_prompt, compact_sorted_json(retry_config),
                                compact_sorted_json(default_hyperparameters)});
    return digest::sha256_hex(compact_sorted_json(array));
}

Value json_option(const Kwargs& kwargs, const std::string& name, const Value& fallback) {
    if (kwargs.has_object(name) && !kwargs.has_value(name))
        throw TypeError("Object of option '" + name + "' is not JSON serializable");
    return kwargs.get(name, fallback);
}

std::string text_option(const Value& value, const char* name) {
    if (!value.is_string()) throw TypeError(std::string(name) + " must be text");
    return value.get<std::string>();
}

Value model_ids(const std::map<std::string, std::string>& model_api_keys) {
    Value models = Value::array();
    // Ids come out in the map's sorted order.
    for (const auto& [model, key] : model_api_keys) models.push_back(model);
    return models;
}

std::optional<std::string> model_api_key(const std::map<std::string, std::string>& model_api_keys,
                                         const Value& model_id) {
    if (!model_id.is_string()) return std::nullopt;
    auto found = model_api_keys.find(model_id.get<std::string>());
    if (found == model_api_keys.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::optional<zanth_inference::LMInvokerConfig> lm_invoker_config(const Value& retry_config,
                                                                  const Value& default_hyperparameters) {
    std::optional<zanth_inference::LMInvokerConfig> config;
    if (py::truthy(retry_config)) config.emplace().retry_config = zanth_core::RetryConfig(retry_config);
    if (py::truthy(default_hyperparameters)) {
        // Emplacing again would discard the retry settings stored just above, hence the check.
        if (!config) config.emplace();
        config->default_hyperparameters = default_hyperparameters;
    }
    return config;
}

}  // namespace zanth_tessel::data_generator
