#include "zanth_tessel/loader/html/html_file_loader.hpp"

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {
namespace {

bool is_page_record(const Value& record) {
    if (!record.is_object() || !record.contains("element_metadata")) return false;
    const Value& meta = record["element_metadata"];
    if (!meta.is_object()) return false;
    // Compared as text: a Value against a literal trips GCC 12's -Warray-bounds at -O3.
    auto type = meta.find("source_type");
    return type != meta.end() && type->is_string() && type->get_ref<const std::string&>() == "html";
}

}  // namespace

Value HTMLFileLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    fs::require_regular_file(source);
    std::string bytes = fs::read_file(source);
    std::string content;
    Value metadata;
    if (text::lower(file_extension(fs::base_name(source))) == "json") {
        Value record;
        try {
            record = json::loads(bytes);
        } catch (const ValueError& e) {
            throw ValueError(source + ": " + e.what());
        }
        if (!is_page_record(record))
            throw ValueError(source + " is not a page record (element_metadata with source_type \"html\")");
        if (!record.contains("content") || !record["content"].is_string())
            throw ValueError("page record " + source + " has no \"content\" text");
        content = record["content"].get<std::string>();
        metadata = record["element_metadata"];
    } else {
        content = PageText::decode(bytes);
        metadata = create_base_element_metadata(metadata_source(source, kwargs), "html").to_dict();
    }
    bytes.clear();
    if (text::strip(content).empty()) throw ValueError("the page " + source + " is empty, so there is nothing to load");
    Kwargs page;
    page.set("element_metadata", std::move(metadata));
    if (kwargs.contains("removed_components")) {
        if (auto policy = HTMLBaseLoader::removed_components_option(kwargs)) page.set_object("removed_components", policy);
    }
    return flat_.load(content, nullptr, page);
}

}  // namespace zanth_tessel::loader
