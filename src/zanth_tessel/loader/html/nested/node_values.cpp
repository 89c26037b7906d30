/*
 * Reads optional attributes into values for the handlers, keeping absent apart from empty.
 */
#include "zanth_tessel/loader/html/nested/node_values.hpp"

#include "zanth_tessel/loader/html/nested/dictionary_utils.hpp"

namespace zanth_tessel::loader::node_values {

// An empty string stays a string, so add_or_skip_value keeps attributes such as href="" and skips
// absent ones.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value tag_with_attribute(std::string_view tag, const html::Node& element, const std::string& attribute) {
    Value node = Value::object();
    node["tag"] = std::string(tag);
    DictionaryUtils::add_or_skip_value(node, attribute, text_or_null(element.attribute(attribute)));
    return node;
}

}  // namespace zanth_tessel::loader::node_values
