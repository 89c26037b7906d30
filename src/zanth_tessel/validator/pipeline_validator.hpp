#pragma once
// PipelineValidator: runs validators in order on one input and returns their results, stopping
// after a failure of a validator whose stop_on_failure is set. Nothing is caught.
#include <memory>
#include <vector>

#include "zanth_tessel/validator/base_validator.hpp"

namespace zanth_tessel::validator {

class PipelineValidator {
public:
    PipelineValidator() = default;

    // Appends `validator` (shared, not copied: a changed option shows in the next run).
    PipelineValidator& add_validator(std::shared_ptr<BaseValidator> validator);

    std::vector<ValidatorResult> validate(const ValidatorInput& file_validation_input) const;

    std::vector<std::shared_ptr<BaseValidator>> validators;
};

}  // namespace zanth_tessel::validator
