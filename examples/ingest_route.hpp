#pragma once
// Routing in examples/ingest: without --loader, LoaderRouter names the file's loader type and
// the loader registry names the loader for it.
//
// A file the router cannot place gets a reason: it is empty, or the content type that was
// detected. A PDF or an office file whose name lacks its extension is recognised by its content
// and loaded through a link that carries the extension the loaders check.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mime/mime.hpp"
#include "ingest_temporary_folders.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"

namespace ingest {

// Content types whose loaders insist on an extension, with that extension and the loader type.
struct ContentTypeEntry {
    const char* mime;
    const char* extension;
    const char* type;
    const char* kind;  // what the content is, for messages
};

inline const std::vector<ContentTypeEntry>& content_type_table() {
    static const std::vector<ContentTypeEntry> table = {
        {"application/pdf", "pdf", "pdf_loader", "a PDF"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", "docx_loader",
         "a DOCX document"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx", "pptx_loader",
         "a PPTX deck"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", "xlsx_loader",
         "an XLSX workbook"},
    };
    return table;
}

// Refuses a file routed by its extension to one of the types above whose content is another of
// them (a PDF named .docx), naming what it is; the loader would only say it cannot read it.
inline void check_content_matches(const std::string& path, const std::string& type) {
    const ContentTypeEntry* named = nullptr;
    for (const auto& entry : content_type_table())
        if (type == entry.type) named = &entry;
    if (named == nullptr) return;
    // A PDF header at the start is no zip archive, so none of the office types: the content
    // detector (a large database to load, most of a one-page run's start) is not needed.
    try {
        if (std::string_view(named->type) == "pdf_loader" && zanth_tessel::fs::read_head(path, 5) == "%PDF-") return;
    } catch (const std::exception&) {
        return;  // the loader says what is wrong
    }
    std::string mime;
    try {
        mime = zanth_tessel::mime::from_file(path);
    } catch (const std::exception&) {
        return;  // the loader says what is wrong
    }
    for (const auto& entry : content_type_table())
        if (mime == entry.mime && &entry != named)
            throw zanth_tessel::ValueError("no loader for " + path + ": it is " + entry.kind + " (" + mime +
                                           "), not a ." + named->extension + " file; named ." + entry.extension +
                                           " it loads");
}

// A folder of links giving files the extension their content calls for; removed with its links
// (listed, so that a signal removes it too).
class AliasFolder {
public:
    AliasFolder() = default;
    ~AliasFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    AliasFolder(const AliasFolder&) = delete;
    AliasFolder& operator=(const AliasFolder&) = delete;

    // A link to `target` (made absolute) named after it with `.extension` added.
    std::string link(const std::string& target, const std::string& extension) {
        if (path_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "ingest-alias-XXXXXX").string();
            if (!mkdtemp(pattern.data())) zanth_tessel::throw_os_error(errno, pattern);
            path_ = pattern;
            listed_.emplace(path_);
        }
        std::string name = path_ + "/" + zanth_tessel::fs::base_name(target) + "." + extension;
        std::string absolute = std::filesystem::absolute(target).string();
        if (::symlink(absolute.c_str(), name.c_str()) != 0) zanth_tessel::throw_os_error(errno, name);
        return name;
    }

private:
    std::string path_;
    std::optional<TemporaryFolders::Entry> listed_;
};

// What routing chose: the loader's name and the path to hand it (the file itself, or a link
// carrying the extension its content calls for).
struct RoutedLoader {
    std::string loader;
    std::string path;
};

// Why `path` has no loader, with the --loader that its extension suggests where there is one.
inline std::string unplaced_reason(const std::string& path, const zanth_tessel::registry::LoaderRegistry& loaders) {
    try {  // a file that cannot be read: the content type says the rest
        if (zanth_tessel::fs::read_head(path, 1).empty()) return "the file is empty, so there is nothing to load";
    } catch (const std::exception&) {
    }
    std::string type;
    try {
        type = zanth_tessel::mime::from_file(path);
    } catch (const std::exception& e) {
        return std::string("its content type cannot be read: ") + e.what();
    }
    std::string reason = "its content type is " + type + ", which no loader takes";
    std::string extension =
        zanth_tessel::text::lower(std::string(zanth_tessel::wenra_router::loader_router::extension(path)));
    std::string owner = extension.empty() ? std::string() : loaders.extension_owner(extension);
    if (!owner.empty()) reason += " (to load it as a ." + extension + " file anyway: --loader " + owner + ")";
    return reason;
}

// The loader for `path`, by its routed type, or by its content where the router says
// "uncategorized". ValueError for a file without a loader.
inline RoutedLoader routed_loader(const std::string& path, AliasFolder& aliases,
                                  const zanth_tessel::registry::LoaderRegistry& loaders) {
    try {
        if (zanth_tessel::fs::read_head(path, 1).empty())
            throw zanth_tessel::ValueError("no loader for " + path + ": the file is empty, so there is nothing to load");
    } catch (const zanth_tessel::ValueError&) {
        throw;
    } catch (const std::exception&) {
        // a file that cannot be read: its loader says why
    }
    std::string type = zanth_tessel::wenra_router::LoaderRouter().route({path})["loader_type"].get<std::string>();
    check_content_matches(path, type);
    std::string load_path = path;
    if (type == "uncategorized") {
        std::string mime;
        try {
            mime = zanth_tessel::mime::from_file(path);
        } catch (const std::exception&) {
            // told below, with the reason
        }
        for (const auto& entry : content_type_table())
            if (mime == entry.mime) {
                type = entry.type;
                load_path = aliases.link(path, entry.extension);
            }
        if (type == "uncategorized")
            throw zanth_tessel::ValueError("no loader for " + path + ": " + unplaced_reason(path, loaders));
    }
    return {loaders.default_loader(*zanth_tessel::model::parse_loader_type(type)), load_path};
}

}  // namespace ingest
