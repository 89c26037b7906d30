/*
 * Answers whether a policy drops an element, by asking the policy's getters and comparing their
 * lists with the element's tag name and class attribute.
 */
#include "zanth_tessel/loader/html/utils/removed_components.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace zanth_tessel::loader {

bool RemovedComponents::is_removed_component(const std::optional<std::string>& tag,
                                             const std::optional<std::string>& class_,
                                             const RemovedComponents* removed_components) {
    if (removed_components == nullptr) return false;
    std::vector<std::string> tags = removed_components->get_html_tags();
    bool tag_removed = tag && std::find(tags.begin(), tags.end(), *tag) != tags.end();
    bool class_removed = false;
    // The partial rules are asked first, and get_full_class() runs only when they did not match.
    // The full rule compares the attribute as written, so "nav main" does not match a rule "main
    // nav".
    if (class_) {
        class_removed = check_list_in_substring(*class_, removed_components->get_partial_class());
        if (!class_removed) {
            std::vector<std::string> full = removed_components->get_full_class();
            class_removed = std::find(full.begin(), full.end(), *class_) != full.end();
        }
    }
    return tag_removed || class_removed;
}

bool RemovedComponents::check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list) {
    if (check_list.empty()) return false;
    // Splitting keeps a rule from matching inside a longer name: "nav" is found in "nav main" but
    // not in "navbar".
    std::vector<std::string> tokens = text::split(message);
    for (const std::string& entry : check_list)
        if (std::find(tokens.begin(), tokens.end(), entry) != tokens.end()) return true;
    return false;
}

}  // namespace zanth_tessel::loader
