#pragma once
// The leaves of the flat HTML walk: which nodes end the descent (text, removed components, the
// eight leaf tags, and code: `pre` and `code`) and the elements they yield: cleaned text, line
// breaks, code whole, images (an address, or inline SVG rendered to PNG), frames, embedded
// objects, form fields, audio and video.
#include <span>
#include <string_view>
#include <vector>

#include "formats/html/html_node.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/html/utils/removal_rules.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader::html_flat_base_handler {

// A handle of the walk: one node, or a node list (the body selection) whose first node counts.
using Selection = std::span<const html::Node>;
using Elements = std::vector<model::Element>;
using LeafHandler = Elements (*)(const html::Node& content_selector, const model::ElementMetadata& metadata);

// Whether inline SVG can be rasterised (settled when the library is built).
extern const bool CAIROSVG_AVAILABLE;

// True for a text node, a removed component, a leaf tag, and a node the test cannot read.
bool is_base_element(Selection content_selector, const RemovalRules& removed_components);
// The elements a leaf yields (at most one); [] for a node that is not a leaf.
Elements handle_base_element(Selection content_selector, const model::ElementMetadata& html_head,
                             const RemovalRules& removed_components);
// The handler of a leaf tag, or nullptr.
LeafHandler get_handler(std::string_view tag);

// `address` (a link's or a picture's) resolved against the page's own address, the metadata's
// "source" when it is text.
std::string resolve_on_page(const std::string& address, const model::ElementMetadata& metadata);
model::Element create_text_dict(std::string message, const model::ElementMetadata& metadata);
// A `pre` or `code` element: one element of its whole text (CodeText), tagged with its tag.
Elements handle_code(const html::Node& node, const model::ElementMetadata& metadata,
                     const RemovalRules& removed_components);
Elements handle_br(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_img(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_svg(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_iframe(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_embed(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_input(const html::Node& content_selector, const model::ElementMetadata& metadata);
Elements handle_media(const html::Node& content_selector, const model::ElementMetadata& metadata);
// {"tag": "source"} plus "src" and "type" of the first node when both are non-empty.
Value handle_source(const html::NodeList& content_selector);

}  // namespace zanth_tessel::loader::html_flat_base_handler
