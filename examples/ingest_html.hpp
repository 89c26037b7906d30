#pragma once
// HTML pages in examples/ingest: .html and .htm files, and page records (.json files whose
// element_metadata has source_type "html"), go to an HTML loader with the page's text as source
// and the file's (or the record's) metadata as element_metadata. The nested loader's tree goes
// through the nested parser before the chunker; flat elements take the flat parser by source type.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/html.hpp"
#include "zanth_tessel/loader/html/html_file_loader.hpp"
#include "zanth_tessel/loader/html/utils/documentation_navigation.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/parser/html.hpp"

namespace ingest {

struct HtmlLoad {
    bool used = false;    // the source went to an HTML loader
    bool nested = false;  // `elements` is the nested loader's tree
    zanth_tessel::Value elements;
    std::string record_source;  // a page record's page URL
};

// Whether a parsed JSON file is a page record ({"element_metadata": {"source_type": "html", ...},
// "content": ...}).
inline bool is_page_record(const zanth_tessel::Value& record) {
    return zanth_tessel::loader::HTMLFileLoader::is_page_record(record);
}

// The parsed JSON file at `path`, or null when it is not JSON (the file is a regular one: checked
// before).
inline zanth_tessel::Value read_json_file(const std::string& path) {
    try {
        return zanth_tessel::json::loads(zanth_tessel::fs::read_file(path));
    } catch (const zanth_tessel::ValueError&) {
        return nullptr;
    }
}

// The rules ingest passes to the HTML loaders unless --keep-navigation is given (the library's
// DocumentationNavigation: <nav> and the documentation generators' navigation bars and sidebars).
inline std::shared_ptr<const zanth_tessel::loader::RemovedComponents> documentation_navigation() {
    return zanth_tessel::loader::DocumentationNavigation::shared();
}

// The HTML loaders, made once and used for every page, and the removal rules they are given
// (null: the loaders' own default, scripts and styles).
struct HtmlLoaders {
    zanth_tessel::loader::HTMLFlatLoader flat;
    zanth_tessel::loader::HTMLNestedLoader nested;
    std::shared_ptr<const zanth_tessel::loader::RemovedComponents> removed_components;
};

// Loads `path` with an HTML loader when it is an HTML page or a page record (or `names` is one
// HTML loader); `used` false leaves the file to the ordinary loader pipeline. `json` is the file's
// parsed content when the caller has read it already (a .json file is parsed once), else null;
// `original_source`, when not empty, is what a page file's elements name as their source (the URL
// it was downloaded from).
inline HtmlLoad load_html(const std::string& path, const std::string& names, HtmlLoaders& loaders,
                          const zanth_tessel::Value& parsed = nullptr, const std::string& original_source = "") {
    namespace zl = zanth_tessel::loader;
    std::string name = zanth_tessel::text::strip(names);
    std::string extension = zanth_tessel::text::lower(zl::file_extension(zanth_tessel::fs::base_name(path)));
    bool is_page_file = extension == "html" || extension == "htm";
    HtmlLoad out;
    if (!name.empty() && name != "HTMLFlatLoader" && name != "HTMLNestedLoader") return out;
    zanth_tessel::Value read;  // the parse, when the caller had none (a copy of a large file's costs as much)
    if (extension == "json" && parsed.is_null()) read = read_json_file(path);
    const zanth_tessel::Value& json = parsed.is_null() ? read : parsed;
    bool record = is_page_record(json);
    if (name.empty() && !is_page_file && !record) return out;

    zl::HTMLFileLoader::Page page;
    if (record) {
        page = zl::HTMLFileLoader::record_page(json, path);
        if (page.element_metadata.contains("source") && page.element_metadata["source"].is_string())
            out.record_source = page.element_metadata["source"].get<std::string>();
    } else {
        zanth_tessel::Kwargs source;
        if (!original_source.empty()) source.set("original_source", original_source);
        page = zl::HTMLFileLoader::html_page(path, source);
    }
    zanth_tessel::Kwargs kwargs;
    kwargs.set("element_metadata", std::move(page.element_metadata));
    if (loaders.removed_components) kwargs.set_object("removed_components", loaders.removed_components);
    out.used = true;
    out.nested = name == "HTMLNestedLoader";
    out.elements = out.nested ? loaders.nested.load(page.content, nullptr, kwargs) : loaders.flat.load(page.content, nullptr, kwargs);
    return out;
}

// The nested loader's tree as flat, numbered element dictionaries.
inline zanth_tessel::Value parse_nested(const zanth_tessel::Value& tree) {
    zanth_core::LoggerManager().get_logger("ingest")->debug("parsing the nested HTML tree with HTMLNestedParser");
    return zanth_tessel::parser::HTMLNestedParser().parse(tree);
}

}  // namespace ingest
