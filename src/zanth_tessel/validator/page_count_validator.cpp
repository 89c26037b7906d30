#include "zanth_tessel/validator/page_count_validator.hpp"

#include "formats/pdf/page_count.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::validator {

void PageCountValidator::_validate_input(std::int64_t limit) {
    if (limit <= 0) throw ValueError("max_pages must be greater than 0");
}

PageCountValidator::PageCountValidator(std::int64_t limit, bool stop_on_failure_,
                                       std::optional<std::vector<std::string>> applicable_extensions_)
    : BaseValidator((_validate_input(limit), stop_on_failure_), std::move(applicable_extensions_)), max_pages(limit) {}

ValidatorResult PageCountValidator::_validate(const ValidatorInput& input) {
    input.file->seek(0);
    if (input.extension != "pdf")
        throw NotImplementedError("Page count validation is not supported for file type: " + input.extension);
    // MuPDF reads the descriptor opened before any check, so the file measured is the file
    // counted. The stream is left where reading it whole would leave it, at its end, until the
    // count has succeeded.
    input.file->seek(input.file->size());
    const std::int64_t pages = formats::pdf::count_pages(input.file->fd());
    input.file->seek(0);
    Value params = Value::object();
    params["page_count_input_page_count"] = pages;
    params["page_count_max_pages"] = max_pages;
    return result(pages <= max_pages,
                  "Maximum number of pages exceeded. Maximum allowed number of pages is {page_count_max_pages}.",
                  std::move(params));
}

Value PageCountValidator::settings() const {
    Value out = BaseValidator::settings();
    out["max_pages"] = max_pages;
    return out;
}

}  // namespace zanth_tessel::validator
