#pragma once
// PageCountValidator: the pages of a PDF against a limit, counted by MuPDF from the file's bytes.
#include "zanth_tessel/validator/base_validator.hpp"

namespace zanth_tessel::validator {

class PageCountValidator : public BaseValidator {
public:
    // ValueError "max_pages must be greater than 0" for a limit of 0 or less.
    explicit PageCountValidator(std::int64_t max_pages = 100, bool stop_on_failure = false,
                                std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);

    Value settings() const override;

    std::int64_t max_pages;

protected:
    // Rewinds, reads the whole file once and counts; NotImplementedError for an extension other
    // than "pdf", RuntimeError from MuPDF for data it cannot open (then the file is left at its end).
    ValidatorResult _validate(const ValidatorInput& file_validation_input) override;
    static void _validate_input(std::int64_t max_pages);
};

}  // namespace zanth_tessel::validator
