#include "zanth_tessel/registry/content_check.hpp"

#include <string_view>

#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"

namespace zanth_tessel::registry::content_check {
namespace {

// Content types whose loaders insist on an extension, with that extension and the loader type.
struct ContentTypeEntry {
    std::string_view mime;
    std::string_view extension;
    std::string_view type;
    std::string_view kind;  // what the content is, for messages
};

constexpr ContentTypeEntry kContentTypes[] = {
    {"application/pdf", "pdf", "pdf_loader", "a PDF"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", "docx_loader",
     "a DOCX document"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx", "pptx_loader",
     "a PPTX deck"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", "xlsx_loader", "an XLSX workbook"},
};

// The file's content type, or "" when it cannot be read (its loader says what is wrong).
std::string content_type(const std::string& path) {
    try {
        return mime::from_file(path);
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

void require_content(const std::string& path) {
    bool empty = false;
    try {
        empty = fs::read_head(path, 1).empty();
    } catch (const std::exception&) {
        return;  // a file that cannot be read: its loader says why
    }
    if (empty) throw ValueError("no loader for " + path + ": the file is empty, so there is nothing to load");
}

void check_content_matches(const std::string& path, const std::string& type) {
    const ContentTypeEntry* named = nullptr;
    for (const auto& entry : kContentTypes)
        if (type == entry.type) named = &entry;
    if (named == nullptr) return;
    // A PDF header at the start is no zip archive, so none of the office types: the content
    // detector (a large database to load, most of a one-page run's start) is not needed.
    try {
        if (named->type == "pdf_loader" && fs::read_head(path, 5) == "%PDF-") return;
    } catch (const std::exception&) {
        return;  // the loader says what is wrong
    }
    std::string mime = content_type(path);
    for (const auto& entry : kContentTypes)
        if (mime == entry.mime && &entry != named)
            throw ValueError("no loader for " + path + ": it is " + std::string(entry.kind) + " (" + mime +
                             "), not a ." + std::string(named->extension) + " file; named ." +
                             std::string(entry.extension) + " it loads");
}

ContentType sniffed_type(const std::string& path) {
    std::string mime = content_type(path);
    for (const auto& entry : kContentTypes)
        if (mime == entry.mime) return {std::string(entry.type), std::string(entry.extension)};
    return {};
}

std::string unplaced_reason(const std::string& path, const std::string& extension_owner) {
    try {  // a file that cannot be read: the content type says the rest
        if (fs::read_head(path, 1).empty()) return "the file is empty, so there is nothing to load";
    } catch (const std::exception&) {
    }
    std::string type;
    try {
        type = mime::from_file(path);
    } catch (const std::exception& e) {
        return std::string("its content type cannot be read: ") + e.what();
    }
    std::string reason = "its content type is " + type + ", which no loader takes";
    std::string extension = text::lower(std::string(wenra_router::loader_router::extension(path)));
    if (!extension_owner.empty() && !extension.empty())
        reason += " (to load it as a ." + extension + " file anyway: its loader " + extension_owner + ")";
    return reason;
}

}  // namespace zanth_tessel::registry::content_check
