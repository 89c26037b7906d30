#pragma once
// HTMLFileLoader: a saved web page read from its file and loaded by the flat HTML loader, so that
// a page file routes and loads by its path like every other file. The HTML loaders themselves
// take the page's text; this one takes the path of an .html or .htm file (decoded by PageText)
// or of a page record (a .json file {"element_metadata": {"source_type": "html", ...},
// "content": PAGE}). The elements carry the file's base metadata (its `original_source` option
// when given), or the record's element_metadata; removed_components is passed on.
#include <string>

#include "support/value.hpp"

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

namespace zanth_tessel::loader {

class HTMLFileLoader : public BaseLoader {
public:
    // A page's text and the metadata its elements carry.
    struct Page {
        std::string content;
        Value element_metadata;
    };

    // Whether a parsed JSON document is a page record.
    static bool is_page_record(const Value& record);
    // The page of the file at `path`: a page record's content and element_metadata, or an HTML
    // file's decoded text with the file's base metadata (its source `original_source` when the
    // option is given). OSError for a missing or irregular file; ValueError for a .json file that
    // is no page record, a record without "content" text, or an empty page.
    static Page read_page(const std::string& path, const Kwargs& kwargs = {});
    // The page of a record already parsed from `path`; ValueError as read_page says.
    static Page record_page(const Value& record, const std::string& path);
    // The file at `path` read as an HTML page whatever its extension.
    static Page html_page(const std::string& path, const Kwargs& kwargs = {});

    // OSError for a missing or irregular file; ValueError for an empty page, a record without
    // "content" text, or text that is not HTML.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

private:
    HTMLFlatLoader flat_;
};

}  // namespace zanth_tessel::loader
