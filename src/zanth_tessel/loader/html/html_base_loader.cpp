#include "zanth_tessel/loader/html/html_base_loader.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"

namespace zanth_tessel::loader {

HTMLBaseLoader::HTMLBaseLoader(HtmlStringLoader load_from_html_string)
    : _load_from_html_string(std::move(load_from_html_string)) {}

std::shared_ptr<const RemovedComponents> HTMLBaseLoader::removed_components_option(const Kwargs& kwargs) {
    constexpr const char* kName = "removed_components";
    if (auto held = kwargs.object<std::shared_ptr<const RemovedComponents>>(kName)) return *held;
    if (auto held = kwargs.object<std::shared_ptr<RemovedComponents>>(kName)) return *held;
    if (auto held = kwargs.object<RemovedComponents>(kName)) return std::make_shared<const RemovedComponents>(*held);
    if (auto held = kwargs.object<const RemovedComponents*>(kName)) {
        // Not owned: the caller keeps it alive for the call.
        return *held != nullptr ? std::shared_ptr<const RemovedComponents>(std::shared_ptr<void>(), *held) : nullptr;
    }
    // Any other object (a derived class by value, a pointer to a derived class) cannot be read
    // as the policy; running the default rules instead would hide the mistake.
    if (kwargs.has_object(kName))
        throw TypeError(
            "removed_components must be a std::shared_ptr<const RemovedComponents> (a derived policy passed as "
            "that pointer), a std::shared_ptr<RemovedComponents>, a const RemovedComponents* or a RemovedComponents");
    if (const Value* value = kwargs.find(kName); value != nullptr && !value->is_null())
        throw TypeError("removed_components must be a RemovedComponents object, not a value");
    return nullptr;
}

Value HTMLBaseLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    if (!html_utils::is_html_content(source)) throw ValueError("The provided source does not appear to be HTML.");
    return _load_from_html_string("result", source, removed_components_option(kwargs),
                                  kwargs.get("element_metadata", nullptr));
}

}  // namespace zanth_tessel::loader
