/*
 * Builds a container node without its children: get_element picks a handler by tag, lets it create
 * the map, then adds "class" so that it follows "tag" and any "href".
 */
#include "zanth_tessel/loader/html/nested/html_nested_element_handler.hpp"

#include "zanth_tessel/loader/html/nested/node_values.hpp"

namespace zanth_tessel::loader::html_nested_element_handler {

using node_values::text_or_null;

ContainerHandler get_handler(std::string_view tag) { return tag == "a" ? handle_a : handle_common; }

Value handle_a(const html::Node& content_selector) { return node_values::tag_with_attribute("a", content_selector, "href"); }

Value handle_common(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = text_or_null(content_selector.name());
    return node;
}

Value get_element(const html::Node& content_selector) {
    Value class_ = text_or_null(content_selector.attribute("class"));
    std::optional<std::string> tag = content_selector.name();
    // A node without a name is looked up as "", which leads to handle_common and a null "tag".
    Value node = get_handler(tag.value_or(""))(content_selector);
    node["class"] = std::move(class_);
    return node;
}

}  // namespace zanth_tessel::loader::html_nested_element_handler
