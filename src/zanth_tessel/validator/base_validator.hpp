#pragma once
// BaseValidator: the base of every file validator. validate() skips a file whose extension is
// not among `applicable_extensions` (none or empty: every extension applies) and otherwise
// returns what the concrete validator's _validate() finds. Nothing is caught.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zanth_tessel/utils/component.hpp"
#include "zanth_tessel/validator/model/validator_input.hpp"
#include "zanth_tessel/validator/model/validator_result.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::validator {

class BaseValidator : public Component {
public:
    explicit BaseValidator(bool stop_on_failure = false,
                           std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);

    ValidatorResult validate(const ValidatorInput& file_validation_input);

    // {"stop_on_failure", "applicable_extensions"} plus the concrete validator's limit.
    Value settings() const override;

    // Read anew on every call. Extensions are compared exactly as stored.
    bool stop_on_failure = false;
    std::optional<std::vector<std::string>> applicable_extensions;

    // The logger named after the concrete class.
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

protected:
    // The check itself; the base body raises NotImplementedError "Subclasses must implement this method".
    virtual ValidatorResult _validate(const ValidatorInput& file_validation_input) = 0;
    // A result of this validator with the two params {measured, limit}.
    ValidatorResult result(bool is_valid, const char* failure_message, Value params) const;
};

}  // namespace zanth_tessel::validator
