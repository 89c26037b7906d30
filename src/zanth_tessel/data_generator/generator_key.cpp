#include "zanth_tessel/data_generator/generator_key.hpp"

#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_tessel::data_generator {

std::string compact_sorted_json(const Value& value) {
    json::DumpOptions options;
    options.item_separator = ",";
    options.key_separator = ":";
    options.sort_keys = true;
    return json::dumps(value, options);
}

std::string configuration_key(const Value& model_id, const Value& system_prompt, const Value& user_prompt,
                              const Value& retry_config, const Value& default_hyperparameters) {
    Value array = Value::array({model_id, system_prompt, user_prompt, compact_sorted_json(retry_config),
                                compact_sorted_json(default_hyperparameters)});
    return digest::sha256_hex(compact_sorted_json(array));
}

Value json_option(const Kwargs& kwargs, const std::string& name, const Value& fallback) {
    if (kwargs.has_object(name) && !kwargs.has_value(name))
        throw TypeError("Object of option '" + name + "' is not JSON serializable");
    return kwargs.get(name, fallback);
}

}  // namespace zanth_tessel::data_generator
