#pragma once
// ValidatorResult: the outcome of one validator on one file. A failing result's message is a
// template whose {placeholders} are keys of `params`; nothing fills them in.
#include <string>

#include "support/value.hpp"

namespace zanth_tessel::validator {

struct ValidatorResult {
    ValidatorResult() = default;
    ValidatorResult(bool is_valid_, std::string source_validator_, std::string message_ = "",
                    Value params_ = Value::object())
        : is_valid(is_valid_), source_validator(std::move(source_validator_)), message(std::move(message_)),
          params(std::move(params_)) {}

    bool is_valid = false;
    std::string source_validator;
    std::string message;
    Value params = Value::object();

    // {"is_valid", "source_validator", "message", "params"}.
    Value to_dict() const;
};

}  // namespace zanth_tessel::validator
