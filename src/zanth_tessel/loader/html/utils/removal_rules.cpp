#include "zanth_tessel/loader/html/utils/removal_rules.hpp"

#include <algorithm>

namespace zanth_tessel::loader {

RemovalRules::RemovalRules(const RemovedComponents* policy) : policy_(policy) {}

const RemovalRules::Lists& RemovalRules::lists() const {
    if (!lists_) {
        Lists read;
        if (policy_ != nullptr) {
            read.tags = policy_->get_html_tags();
            read.partial_class = policy_->get_partial_class();
            read.full_class = policy_->get_full_class();
        }
        lists_ = std::move(read);
    }
    return *lists_;
}

namespace {

bool is_heading_element_name(std::string_view tag) {
    return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// Whether `node` stands inside an h1-h6 element.
bool stands_in_heading(const html::Node& node) {
    for (html::Node up = node.parent(); !up.empty(); up = up.parent())
        if (is_heading_element_name(up.tag_name())) return true;
    return false;
}

}  // namespace

bool RemovalRules::removes(const html::Node& node) const {
    if (!node.is_element() || policy_ == nullptr) return false;
    const Lists& rules = lists();
    const std::string_view tag = node.tag_name();
    if (std::find(rules.tags.begin(), rules.tags.end(), tag) != rules.tags.end()) return true;
    // The class attribute is read only when a class rule could match it.
    if (rules.partial_class.empty() && rules.full_class.empty()) return false;
    const std::optional<std::string> class_ = node.attribute("class");
    if (!class_) return false;
    if (RemovedComponents::check_list_in_substring(*class_, rules.partial_class)) return true;
    // A whole class names a page's part (Doxygen's and Texinfo's `header`), never the text of a
    // heading: mdBook writes every heading's text as a link of that class.
    return std::find(rules.full_class.begin(), rules.full_class.end(), *class_) != rules.full_class.end() &&
           !stands_in_heading(node);
}

}  // namespace zanth_tessel::loader
