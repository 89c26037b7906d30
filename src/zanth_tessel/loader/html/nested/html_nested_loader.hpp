#pragma once
// HTMLNestedLoader: an HTML page as the nested HTML JSON, the list of the body's child nodes with
// the page's head metadata under "metadata" on the first node.
#include "zanth_tessel/loader/html/html_base_loader.hpp"

namespace zanth_tessel::loader {

class HTMLNestedLoader : public HTMLBaseLoader {
public:
    HTMLNestedLoader();

private:
    // Every failure becomes HtmlLoadException("Failed to get info from response: ...").
    static Value load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                                 const std::shared_ptr<const RemovedComponents>& removed_components,
                                                 const Value& element_metadata);
};

}  // namespace zanth_tessel::loader
