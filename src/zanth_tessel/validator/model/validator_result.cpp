/*
 * Turns a result into an object Value under fixed keys, with the message template left unfilled
 * beside its params.
 */
#include "zanth_tessel/validator/model/validator_result.hpp"

namespace zanth_tessel::validator {

Value ValidatorResult::to_dict() const {
    Value out = Value::object();
    out["is_valid"] = is_valid;
    out["source_validator"] = source_validator;
    out["message"] = message;
    out["params"] = params;
    return out;
}

}  // namespace zanth_tessel::validator
