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
#include "zanth_tessel/loader/html/utils/page_text.hpp"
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

// The page's text: by its byte-order mark, else UTF-8, else the declared charset, else
// windows-1252 (the library's page decoding, shared with HTMLFileLoader).
inline std::string decode_page(const std::string& bytes) { return zanth_tessel::loader::PageText::decode(bytes); }

// Whether a parsed JSON file is a page record ({"element_metadata": {"source_type": "html", ...},
// "content": ...}).
inline bool is_page_record(const zanth_tessel::Value& record) {
    if (!record.is_object() || !record.contains("element_metadata")) return false;
    const zanth_tessel::Value& meta = record["element_metadata"];
    return meta.is_object() && meta.value("source_type", zanth_tessel::Value()) == "html";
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

// What ingest leaves out of a page beside scripts and styles: `<nav>`, and the navigation bars,
// sidebars, breadcrumbs, previous/next links and permalink marks that documentation generators
// write around the content (docs/html.md lists them with their generators). Indexed, a pandas API
// page gave 19 chunks of its sidebar's method links out of 25.
class DocumentationNavigation : public zanth_tessel::loader::RemovedComponents {
public:
    std::vector<std::string> get_html_tags() const override { return {"script", "style", "nav"}; }
    std::vector<std::string> get_partial_class() const override {
        return {// DocBook
                "navheader", "navfooter",
                // Sphinx: the basic themes' relation bars and sidebar, permalink marks
                "related", "sphinxsidebar", "headerlink",
                // Sphinx and MkDocs Read the Docs themes
                "wy-nav-side", "wy-nav-top", "wy-breadcrumbs", "rst-footer-buttons", "rst-versions",
                // pydata Sphinx theme (and the book theme on it)
                "bd-sidebar", "bd-sidebar-primary", "bd-sidebar-secondary", "bd-toc", "prev-next-area",
                // furo
                "sidebar-drawer", "toc-drawer", "related-pages", "mobile-header",
                // Doxygen
                "navpath", "side-nav-resizable",
                // MkDocs default theme and Material for MkDocs
                "navbar", "bs-sidebar", "md-header", "md-tabs", "md-sidebar", "md-footer",
                // Texinfo 7
                "nav-panel"};
    }
    std::vector<std::string> get_full_class() const override {
        // Doxygen's tab rows; Texinfo 6's Next/Previous/Up line (Doxygen's page header, its
        // summary links and the title repeated from <title>, has the same class).
        return {"tabs", "tabs2", "tabs3", "header"};
    }
};

// The rules ingest passes to the HTML loaders unless --keep-navigation is given; made once.
inline std::shared_ptr<const zanth_tessel::loader::RemovedComponents> documentation_navigation() {
    static const std::shared_ptr<const zanth_tessel::loader::RemovedComponents> rules =
        std::make_shared<const DocumentationNavigation>();
    return rules;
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

    std::string content;
    zanth_tessel::Value metadata;
    if (record) {
        if (!json.contains("content") || !json["content"].is_string())
            throw zanth_tessel::ValueError("page record " + path + " has no \"content\" text");
        content = json["content"].get<std::string>();
        metadata = json["element_metadata"];
        if (metadata.contains("source") && metadata["source"].is_string())
            out.record_source = metadata["source"].get<std::string>();
    } else {
        content = decode_page(zanth_tessel::fs::read_file(path));
        metadata = zl::create_base_element_metadata(original_source.empty() ? path : original_source, "html").to_dict();
    }
    if (zanth_tessel::text::strip(content).empty())
        throw zanth_tessel::ValueError("the page " + path + " is empty, so there is nothing to load");
    zanth_tessel::Kwargs kwargs;
    kwargs.set("element_metadata", metadata);
    if (loaders.removed_components) kwargs.set_object("removed_components", loaders.removed_components);
    out.used = true;
    out.nested = name == "HTMLNestedLoader";
    out.elements = out.nested ? loaders.nested.load(content, nullptr, kwargs) : loaders.flat.load(content, nullptr, kwargs);
    return out;
}

// The nested loader's tree as flat, numbered element dictionaries.
inline zanth_tessel::Value parse_nested(const zanth_tessel::Value& tree) {
    zanth_core::LoggerManager().get_logger("ingest")->debug("parsing the nested HTML tree with HTMLNestedParser");
    return zanth_tessel::parser::HTMLNestedParser().parse(tree);
}

}  // namespace ingest
