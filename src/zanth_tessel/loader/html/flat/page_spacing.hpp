#pragma once
// The page's white space around the pieces of the flat walk: whether a piece's text touches its
// neighbours or stands apart, read from the page's own text nodes.
#include <cstdint>

#include "formats/html/html_node.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_base_handler.hpp"

namespace zanth_tessel::loader::page_spacing {

// A piece has white space (or a block's edge) before it.
inline constexpr std::uint8_t kLead = 1;
// A piece has white space after it.
inline constexpr std::uint8_t kTrail = 2;
inline constexpr std::uint8_t kApart = kLead | kTrail;

// The white space around what a leaf gives: a text's (and inline code's) own ends; any other
// leaf (pictures, media, breaks, listings) stands apart.
std::uint8_t of_leaf(html_flat_base_handler::Selection leaf);
// Whether `node` is a part of a definition term that the page's style sheet sets apart from
// what comes before it: the classifier after a parameter's name (`<strong>alpha</strong><span
// class="classifier">float, optional</span>`, which a browser shows as "alpha : float, optional").
bool stands_apart(const html::Node& node);
// White space alone: the node's text is not empty and all white space.
bool is_blank(const html::Node& node);

}  // namespace zanth_tessel::loader::page_spacing
