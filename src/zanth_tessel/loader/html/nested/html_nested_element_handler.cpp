#include "zanth_tessel/loader/html/nested/html_nested_element_handler.hpp"

#include "zanth_tessel/loader/html/nested/dictionary_utils.hpp"

namespace zanth_tessel::loader::html_nested_element_handler {
namespace {

Value optional_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

}  // namespace

ContainerHandler get_handler(std::string_view tag) { return tag == "a" ? handle_a : handle_common; }

Value handle_a(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = "a";
    DictionaryUtils::add_or_skip_value(node, "href", optional_value(content_selector.attribute("href")));
    return node;
}

Value handle_common(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = optional_value(content_selector.name());
    return node;
}

Value get_element(const html::Node& content_selector) {
    Value class_ = optional_value(content_selector.attribute("class"));
    std::optional<std::string> tag = content_selector.name();
    Value node = get_handler(tag.value_or(""))(content_selector);
    node["class"] = std::move(class_);
    return node;
}

}  // namespace zanth_tessel::loader::html_nested_element_handler
