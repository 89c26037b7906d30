#pragma once
// The frame of every HTML loader: the source must be HTML text; the options removed_components
// (keyword object, see removed_components_option) and element_metadata (keyword value,
// an object) are handed, with the fixed URL text "result", to the concrete loader's string
// loader. Any other option, and loaded_elements, is ignored.
#include <functional>
#include <memory>
#include <string>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"

namespace zanth_tessel::loader {

// (url, html_content, removed_components or null, element_metadata or null) -> list of maps.
using HtmlStringLoader = std::function<Value(const std::string& url, const std::string& html_content,
                                             const std::shared_ptr<const RemovedComponents>& removed_components,
                                             const Value& element_metadata)>;

class HTMLBaseLoader : public BaseLoader {
public:
    static constexpr int URL_INDEX = 0;
    static constexpr int CONTENT_INDEX = 1;

    explicit HTMLBaseLoader(HtmlStringLoader load_from_html_string);

    // ValueError "The provided source does not appear to be HTML." unless is_html_content(source).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The removed_components option of `kwargs`, or null when absent or null. Read as a
    // std::shared_ptr<const RemovedComponents> or std::shared_ptr<RemovedComponents> (a derived
    // policy through either), a const RemovedComponents* or a RemovedComponents by value; any
    // other object or a non-null value is a TypeError.
    static std::shared_ptr<const RemovedComponents> removed_components_option(const Kwargs& kwargs);

protected:
    HtmlStringLoader _load_from_html_string;
};

}  // namespace zanth_tessel::loader
