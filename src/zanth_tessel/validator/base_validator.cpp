/*
 * Applies the extension filter, hands the input to the concrete check and builds the result that
 * validators return. validate() is the entry point, and class_name() both names the logger and
 * marks the source of each result. The settings are public fields, so a change takes effect at the
 * next validate() call.
 */
#include "zanth_tessel/validator/base_validator.hpp"

#include <algorithm>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::validator {

BaseValidator::BaseValidator(bool stop_on_failure_, std::optional<std::vector<std::string>> applicable_extensions_)
    : stop_on_failure(stop_on_failure_), applicable_extensions(std::move(applicable_extensions_)) {}

std::shared_ptr<zanth_tessel::logging::Logger> BaseValidator::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

ValidatorResult BaseValidator::validate(const ValidatorInput& input) {
    if (applicable_extensions && !applicable_extensions->empty()) {
        const auto& list = *applicable_extensions;
        if (std::find(list.begin(), list.end(), input.extension) == list.end()) {
            logger()->debug("Skipping validation for " + input.extension + " because it is not applicable.");
            // A skipped file counts as valid; _validate() is not called, so the concrete check's
            // errors cannot arise for it.
            ValidatorResult skipped;
            skipped.is_valid = true;
            skipped.source_validator = class_name();
            return skipped;
        }
    }
    return _validate(input);
}

ValidatorResult BaseValidator::_validate(const ValidatorInput&) {
    throw NotImplementedError("Subclasses must implement this method");
}

ValidatorResult BaseValidator::result(bool is_valid, const char* failure_message, Value params) const {
    ValidatorResult out;
    out.is_valid = is_valid;
    out.source_validator = class_name();
    // The message is set only on failure, while params are kept either way, so a passing result
    // still reports the measured value.
    if (!is_valid) out.message = failure_message;
    out.params = std::move(params);
    return out;
}

Value BaseValidator::settings() const {
    Value out = Value::object();
    out["stop_on_failure"] = stop_on_failure;
    // A missing list is reported as null and an empty one as an empty list, although validate()
    // treats both alike.
    out["applicable_extensions"] = applicable_extensions ? Value(*applicable_extensions) : Value(nullptr);
    return out;
}

}  // namespace zanth_tessel::validator
