#pragma once
// Which elements an HTML loader leaves out, with everything inside them: by tag name, by one of
// the class tokens, or by the whole class attribute. A host changes the rules by deriving and
// overriding the three getters, and passes the object as the keyword object "removed_components"
// (a std::shared_ptr<const RemovedComponents>).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::loader {

class RemovedComponents {
public:
    virtual ~RemovedComponents() = default;

    // Class names matched against single class tokens (default: none).
    virtual std::vector<std::string> get_partial_class() const { return {}; }
    // Whole class attribute values (default: none).
    virtual std::vector<std::string> get_full_class() const { return {}; }
    // Tag names (default: "script", "style").
    virtual std::vector<std::string> get_html_tags() const { return {"script", "style"}; }

    // False when `removed_components` is null; otherwise the tag test or the class test.
    static bool is_removed_component(const std::optional<std::string>& tag, const std::optional<std::string>& class_,
                                     const RemovedComponents* removed_components);
    // True when an entry of `check_list` equals one of the white-space separated tokens of
    // `message` (a whole-token match).
    static bool check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list);
};

}  // namespace zanth_tessel::loader
