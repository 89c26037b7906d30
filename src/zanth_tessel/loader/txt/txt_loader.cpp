#include "zanth_tessel/loader/txt/txt_loader.hpp"

#include <sys/stat.h>

#include "formats/text/text_decoding.hpp"
#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {
namespace {

// Lines after universal-newline translation, each with its LF; the last may have none. Each
// line is made at its final size.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::string& line = lines.emplace_back();
        line.reserve(end - start + 1);
        line.append(text.substr(start, end - start)).push_back('\n');
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// A size of 0 is not enough: the files under /proc report it and hold data.
bool is_empty_regular_file(const std::string& source) {
    struct stat st {};
    return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
           fs::read_head(source, 1).empty();
}

}  // namespace

TXTLoader::TXTLoader(std::vector<std::string> supported_prefix_mime_types)
    : supported_prefix_mime_types_(std::move(supported_prefix_mime_types)) {}

std::vector<std::string> TXTLoader::default_supported_prefix_mime_types() const {
    return {DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.begin(), DEFAULT_SUPPORTED_PREFIX_MIME_TYPES.end()};
}

std::vector<std::string> TXTLoader::supported_prefix_mime_types() const {
    return supported_prefix_mime_types_.empty() ? default_supported_prefix_mime_types() : supported_prefix_mime_types_;
}

Value TXTLoader::settings() const { return {{"supported_prefix_mime_types", supported_prefix_mime_types()}}; }

std::shared_ptr<zanth_tessel::logging::Logger> TXTLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

bool TXTLoader::is_text_file(const std::string& source) const {
    auto log = logger();
    try {
        std::string mime = mime::from_file(source);
        log->info("MIME type of %s: %s", source, mime);
        for (const auto& prefix : supported_prefix_mime_types())
            if (mime.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    } catch (const std::exception& e) {
        log->error("Error checking if file is a text file: %s", e.what());
        return false;
    }
}

Value TXTLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    return model::Element::to_list_dict(load_elements(source, kwargs));
}

std::vector<model::Element> TXTLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    // Opening errors (a missing file, a directory) come out as their OSError, before any type test.
    fs::require_regular_file(source);
    if (is_empty_regular_file(source)) return {};
    if (!is_text_file(source)) {
        logger()->error("File %s is not a text file.", source);
        throw ValueError("File is not a text file.");
    }
    model::ElementMetadata metadata =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::TXT));
    std::string text;
    try {
        text = text::decode_text(fs::read_file(source), "utf-8");
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
    // Every line shares the one metadata record until a later stage changes its own.
    std::vector<std::string> lines = split_lines(text);
    std::string().swap(text);  // frees the file's text (assigning an empty string keeps its buffer)
    std::vector<model::Element> elements;
    elements.reserve(lines.size());
    for (auto& line : lines) elements.emplace_back(std::move(line), metadata);
    return elements;
}

}  // namespace zanth_tessel::loader
