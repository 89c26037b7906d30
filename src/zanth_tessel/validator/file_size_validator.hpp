#pragma once
// FileSizeValidator: the input's `size` against a limit in bytes; the file is never touched.
#include "zanth_tessel/validator/base_validator.hpp"

namespace zanth_tessel::validator {

class FileSizeValidator : public BaseValidator {
public:
    static constexpr std::int64_t kDefaultMaxFileSize = 10 * 1024 * 1024;

    // ValueError "max_file_size must be greater than 0" for a limit of 0 or less.
    explicit FileSizeValidator(std::int64_t max_file_size = kDefaultMaxFileSize, bool stop_on_failure = true,
                               std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);

    Value settings() const override;

    std::int64_t max_file_size;

protected:
    ValidatorResult _validate(const ValidatorInput& file_validation_input) override;
    static void _validate_input(std::int64_t max_file_size);
};

}  // namespace zanth_tessel::validator
