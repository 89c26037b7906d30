#pragma once
// The rules of a RemovedComponents policy, read once: a walk asks them of every element of the
// page, and a host's getters (a Python subclass among them) would otherwise run once per element.
// Built implicitly from the policy pointer, so that a call given the policy reads it once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/html/html_node.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"

namespace zanth_tessel::loader {

class RemovalRules {
public:
    // The rules of `policy`; none (nothing is removed) when it is null. The getters are read at
    // the first question, where a walk reports a getter's failure as its own; a failed read is
    // tried again at the next. Not for use by two threads at once.
    RemovalRules(const RemovedComponents* policy);  // NOLINT(google-explicit-constructor)

    // What RemovedComponents::is_removed_component gives for the element's tag and class
    // attribute, except that a whole-class rule never takes an element inside h1-h6 (a heading's
    // text is the page's content); false for a text node or an empty handle.
    bool removes(const html::Node& node) const;

private:
    struct Lists {
        std::vector<std::string> tags;
        std::vector<std::string> partial_class;
        std::vector<std::string> full_class;
    };
    const Lists& lists() const;

    const RemovedComponents* policy_;
    mutable std::optional<Lists> lists_;
};

}  // namespace zanth_tessel::loader
