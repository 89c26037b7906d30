/*
 * Compares the size recorded in the input with max_file_size and reports both numbers, whether the
 * check passes or fails.
 */
#include "zanth_tessel/validator/file_size_validator.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::validator {

void FileSizeValidator::_validate_input(std::int64_t limit) {
    if (limit <= 0) throw ValueError("max_file_size must be greater than 0");
}

// The comma expression checks the limit before the base class and the field are initialised, so a
// bad limit throws first.
FileSizeValidator::FileSizeValidator(std::int64_t limit, bool stop_on_failure_,
                                     std::optional<std::vector<std::string>> applicable_extensions_)
    : BaseValidator((_validate_input(limit), stop_on_failure_), std::move(applicable_extensions_)),
      max_file_size(limit) {}

ValidatorResult FileSizeValidator::_validate(const ValidatorInput& input) {
    Value params = Value::object();
    params["file_size_input_file_size"] = input.size;
    params["file_size_max_file_size"] = max_file_size;
    // The limit itself passes: with a limit of 100, size 100 is valid and 101 is not. The
    // placeholder in the message is the params key set above.
    return result(input.size <= max_file_size,
                  "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.", std::move(params));
}

Value FileSizeValidator::settings() const {
    Value out = BaseValidator::settings();
    out["max_file_size"] = max_file_size;
    return out;
}

}  // namespace zanth_tessel::validator
