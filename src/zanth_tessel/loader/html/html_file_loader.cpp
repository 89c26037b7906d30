/*
 * Turns a file path into page text and metadata and hands both to the flat loader. read_page()
 * chooses the route by extension: "json" is parsed and checked as a page record, anything else is
 * decoded as HTML. Both routes refuse a page that is blank once stripped, but pass on the text
 * unstripped.
 */
#include "zanth_tessel/loader/html/html_file_loader.hpp"

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

bool HTMLFileLoader::is_page_record(const Value& record) {
    if (!record.is_object() || !record.contains("element_metadata")) return false;
    const Value& meta = record["element_metadata"];
    if (!meta.is_object()) return false;
    // Compared as text: a Value against a literal trips GCC 12's -Warray-bounds at -O3.
    auto type = meta.find("source_type");
    return type != meta.end() && type->is_string() && type->get_ref<const std::string&>() == "html";
}

HTMLFileLoader::Page HTMLFileLoader::record_page(const Value& record, const std::string& path) {
    // Also guarantees that the record is an object holding "element_metadata", which the lookups
    // below rely on.
    if (!is_page_record(record))
        throw ValueError(path + " is not a page record (element_metadata with source_type \"html\")");
    if (!record.contains("content") || !record["content"].is_string())
        throw ValueError("page record " + path + " has no \"content\" text");
    Page page{record["content"].get<std::string>(), record["element_metadata"]};
    if (text::strip(page.content).empty()) throw ValueError("the page " + path + " is empty, so there is nothing to load");
    return page;
}

HTMLFileLoader::Page HTMLFileLoader::read_page(const std::string& path, const Kwargs& kwargs) {
    // Lowered first, so "PAGE.JSON" is read as a record too.
    if (text::lower(file_extension(fs::base_name(path))) != "json") return html_page(path, kwargs);
    fs::require_regular_file(path);
    Value record;
    try {
        record = json::loads(fs::read_file(path));
    } catch (const ValueError& e) {
        // Adds the path, so that the message tells which file failed to parse.
        throw ValueError(path + ": " + e.what());
    }
    return record_page(record, path);
}

HTMLFileLoader::Page HTMLFileLoader::html_page(const std::string& path, const Kwargs& kwargs) {
    fs::require_regular_file(path);
    Page page{PageText::decode(fs::read_file(path), PageText::saved_content_type(path)),
              create_base_element_metadata(metadata_source(path, kwargs), "html").to_dict()};
    if (text::strip(page.content).empty()) throw ValueError("the page " + path + " is empty, so there is nothing to load");
    return page;
}

Value HTMLFileLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    // Read before the options are checked, so a bad file is reported ahead of a wrong
    // removed_components.
    Page read = read_page(source, kwargs);
    // A fresh set: the caller's other options are not passed on.
    Kwargs page;
    page.set("element_metadata", std::move(read.element_metadata));
    if (kwargs.contains("removed_components")) {
        // Whatever accepted form the caller used, the flat loader gets one shared pointer; a null
        // policy is left out as if never given.
        if (auto policy = HTMLBaseLoader::removed_components_option(kwargs)) page.set_object("removed_components", policy);
    }
    return flat_.load(read.content, nullptr, page);
}

}  // namespace zanth_tessel::loader
