#pragma once
// The nested tag-tree walk and its leaf nodes: an element and everything below it become a tree
// of ordered maps ("tag", "href" for anchors, "class", "content"); text, removed components, the
// nine leaf tags and code (`pre`, `code`: one node whose "content" is its whole text) end the
// descent.
#include <string>
#include <string_view>

#include "formats/html/html_node.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/html/utils/removal_rules.hpp"

namespace zanth_tessel::loader::html_nested_base_handler {

using LeafHandler = Value (*)(const html::Node& content_selector);

// The walk of one node: a list of zero or one node. Failures become HtmlLoadException("Failed to
// get element content: ..."), the prefix repeated once per level.
Value get_element_content(const html::Node& content_selector, const RemovalRules& removed_components);
// The walk of a selection: its first node, or for an empty selection one container node with
// "tag" and "class" null and empty "content".
Value get_element_content(const html::NodeList& selection, const RemovalRules& removed_components);

bool is_base_element(const html::Node& content_selector, const RemovalRules& removed_components);
Value handle_base_element(const html::Node& content_selector, const RemovalRules& removed_components);
// The leaf handler of `tag`, or nullptr (TAG_HANDLERS).
LeafHandler get_handler(std::string_view tag);

Value create_text_dict(const std::string& message);
Value handle_br(const html::Node& content_selector);
Value handle_table(const html::Node& content_selector);
Value handle_img(const html::Node& content_selector);
Value handle_media(const html::Node& content_selector);
Value handle_source(const html::NodeList& content_selector);
Value handle_iframe(const html::Node& content_selector);
Value handle_embed(const html::Node& content_selector);
Value handle_input(const html::Node& content_selector);
Value handle_svg(const html::Node& content_selector);

}  // namespace zanth_tessel::loader::html_nested_base_handler
