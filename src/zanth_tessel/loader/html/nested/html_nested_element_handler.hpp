#pragma once
// Container nodes of the nested tree: "tag", "href" (anchors with an href), "class".
#include <string_view>

#include "formats/html/html_node.hpp"
#include "support/value.hpp"

namespace zanth_tessel::loader::html_nested_element_handler {

using ContainerHandler = Value (*)(const html::Node& content_selector);

// The container node of an element, without its "content".
Value get_element(const html::Node& content_selector);
// handle_a for "a", handle_common for every other tag (TAG_HANDLERS).
ContainerHandler get_handler(std::string_view tag);
Value handle_a(const html::Node& content_selector);
Value handle_common(const html::Node& content_selector);

}  // namespace zanth_tessel::loader::html_nested_element_handler
