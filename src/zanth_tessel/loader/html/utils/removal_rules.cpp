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

bool RemovalRules::removes(const html::Node& node) const {
    if (!node.is_element() || policy_ == nullptr) return false;
    const Lists& rules = lists();
    const std::string_view tag = node.tag_name();
    if (std::find(rules.tags.begin(), rules.tags.end(), tag) != rules.tags.end()) return true;
    // The class attribute is read only when a class rule could match it.
    if (rules.partial_class.empty() && rules.full_class.empty()) return false;
    const std::optional<std::string> class_ = node.attribute("class");
    return class_ && removes_class(rules, *class_);
}

bool RemovalRules::removes(const std::optional<std::string>& tag, const std::optional<std::string>& class_) const {
    if (policy_ == nullptr) return false;
    const Lists& rules = lists();
    if (tag && std::find(rules.tags.begin(), rules.tags.end(), *tag) != rules.tags.end()) return true;
    return class_ && removes_class(rules, *class_);
}

bool RemovalRules::removes_class(const Lists& rules, std::string_view class_) const {
    if (RemovedComponents::check_list_in_substring(class_, rules.partial_class)) return true;
    return std::find(rules.full_class.begin(), rules.full_class.end(), class_) != rules.full_class.end();
}

}  // namespace zanth_tessel::loader
