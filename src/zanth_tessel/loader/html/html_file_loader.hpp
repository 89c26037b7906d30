#pragma once
// HTMLFileLoader: a saved web page read from its file and loaded by the flat HTML loader, so that
// a page file routes and loads by its path like every other file. The HTML loaders themselves
// take the page's text; this one takes the path of an .html or .htm file (decoded by PageText)
// or of a page record (a .json file {"element_metadata": {"source_type": "html", ...},
// "content": PAGE}). The elements carry the file's base metadata (its `original_source` option
// when given), or the record's element_metadata; removed_components is passed on.
#include <string>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

namespace zanth_tessel::loader {

class HTMLFileLoader : public BaseLoader {
public:
    // OSError for a missing or irregular file; ValueError for an empty page, a record without
    // "content" text, or text that is not HTML.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

private:
    HTMLFlatLoader flat_;
};

}  // namespace zanth_tessel::loader
