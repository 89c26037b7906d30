#include "zanth_tessel/loader/html/html_base_loader.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"

namespace zanth_tessel::loader {

HTMLBaseLoader::HTMLBaseLoader(HtmlStringLoader load_from_html_string)
    : _load_from_html_string(std::move(load_from_html_string)) {}

std::shared_ptr<const RemovedComponents> HTMLBaseLoader::removed_components_option(const Kwargs& kwargs) {
    if (auto held = kwargs.object<std::shared_ptr<const RemovedComponents>>("removed_components")) return *held;
    if (auto held = kwargs.object<std::shared_ptr<RemovedComponents>>("removed_components")) return *held;
    return nullptr;
}

Value HTMLBaseLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    if (!html_utils::is_html_content(source)) throw ValueError("The provided source does not appear to be HTML.");
    return _load_from_html_string("result", source, removed_components_option(kwargs),
                                  kwargs.get("element_metadata", nullptr));
}

}  // namespace zanth_tessel::loader
