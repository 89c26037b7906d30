#pragma once
// TXTLoader: a text file, one element per line. The content decides, not the extension: the
// file's MIME type (libmagic) must begin with one of the accepted prefixes.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class TXTLoader : public BaseLoader {
public:
    static constexpr std::array<std::string_view, 5> DEFAULT_SUPPORTED_PREFIX_MIME_TYPES = {
        "text/", "application/json", "application/typescript", "application/javascript", "application/x-ndjson"};

    // An empty list means the defaults.
    explicit TXTLoader(std::vector<std::string> supported_prefix_mime_types = {});

    // True when libmagic's MIME type of the file begins with an accepted prefix; never throws
    // (a failure is logged and answers false).
    virtual bool is_text_file(const std::string& source) const;

    // One element per line, line end included (CR LF and lone CR read as LF), structure
    // "uncategorized", base metadata with source type "txt". A file that cannot be opened raises
    // its OSError (FileNotFoundError, ...); an empty file gives []; a file whose type is not
    // accepted raises ValueError "File is not a text file."; invalid UTF-8 raises
    // UnicodeDecodeError. Reads the option `original_source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // The same lines as records, all sharing one metadata record until one is changed.
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;

    std::vector<std::string> supported_prefix_mime_types() const;
    Value settings() const override;

protected:
    // The prefixes an instance takes when given none; a subclass may name its own.
    virtual std::vector<std::string> default_supported_prefix_mime_types() const;
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    std::vector<std::string> supported_prefix_mime_types_;
};

}  // namespace zanth_tessel::loader
