/*
 * Builds the record that validators work on, either from given fields or from a path. from_path()
 * opens the file first, so an unreadable path throws before anything is derived from its name. The
 * stream is shared, but the record's close() and destructor close it for every holder of the
 * pointer.
 */
#include "zanth_tessel/validator/model/validator_input.hpp"

#include "formats/mime/mime_types.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::validator {

namespace {

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// os.path.splitext's rule: leading dots never start an extension.
std::string raw_extension(const std::string& name) {
    // "a.tar.gz" gives "gz"; ".bashrc" gives "", as its only dot comes before the first other
    // character; "name." also gives "".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    const auto first_other = name.find_first_not_of('.');
    if (first_other == std::string::npos || first_other > dot) return "";
    return name.substr(dot + 1);
}

}  // namespace

ValidatorInput::ValidatorInput(std::string name_, std::string extension_, std::int64_t size_,
                               std::shared_ptr<FileStream> file_, std::optional<std::string> content_type_)
    : name(std::move(name_)), extension(std::move(extension_)), size(size_), file(std::move(file_)),
      content_type(std::move(content_type_)) {
    if (!file) throw ValidationError("1 validation error for ValidatorInput\nfile\n  Field required");
    if (size < 0) throw ValidationError("1 validation error for ValidatorInput\nsize\n  Input should be a size of 0 or more");
}

ValidatorInput::~ValidatorInput() { close(); }

ValidatorInput ValidatorInput::from_path(const std::string& path) {
    auto stream = std::make_shared<FileStream>(path);
    std::string name = base_name(path);
    std::string extension = text::lower(raw_extension(name));
    std::optional<std::string> content_type;
    // The MIME lookup gets the suffix in its original case, unlike the stored extension.
    const std::string suffix = raw_extension(name);
    if (!suffix.empty()) content_type = formats::mime::guess_type_of_extension(suffix);
    // Read before the call below, whose arguments may be evaluated in an order that empties
    // `stream` first.
    const std::int64_t size = stream->size();
    return ValidatorInput(std::move(name), std::move(extension), size, std::move(stream), std::move(content_type));
}

void ValidatorInput::close() noexcept {
    // A moved-from record has no stream, and its destructor still comes through here.
    if (file) file->close();
}

}  // namespace zanth_tessel::validator
