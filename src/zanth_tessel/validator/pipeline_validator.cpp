/*
 * Returns results in the order the validators were added, so an early stop gives a shorter list
 * and an empty pipeline an empty one.
 */
#include "zanth_tessel/validator/pipeline_validator.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::validator {

PipelineValidator& PipelineValidator::add_validator(std::shared_ptr<BaseValidator> validator) {
    // Refused here because validate() dereferences each entry unchecked.
    if (!validator) throw TypeError("add_validator() needs a validator, got None");
    validators.push_back(std::move(validator));
    return *this;
}

std::vector<ValidatorResult> PipelineValidator::validate(const ValidatorInput& input) const {
    std::vector<ValidatorResult> results;
    for (const auto& validator : validators) {
        results.push_back(validator->validate(input));
        // The failing result is already stored, so the caller sees what stopped the run.
        if (!results.back().is_valid && validator->stop_on_failure) break;
    }
    return results;
}

}  // namespace zanth_tessel::validator
