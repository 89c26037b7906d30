#include "zanth_tessel/loader/html/flat/page_spacing.hpp"

#include <string_view>

#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"

namespace zanth_tessel::loader::page_spacing {
namespace {

bool starts_with_space(std::string_view text) {
    std::size_t pos = 0;
    return !text.empty() && text::is_space(text::next_code_point(text, pos));
}

bool ends_with_space(std::string_view text) {
    std::size_t pos = text.size();
    return !text.empty() && text::is_space(text::previous_code_point(text, pos));
}

// Calls `piece(text)` for each text node inside `node` (the node itself, if text), in document
// order, until it returns false: the pieces whose concatenation is the node's text(), without
// building it. The parser's nesting limit bounds the recursion.
template <class Piece>
bool each_text_piece(const html::Node& node, Piece&& piece) {
    if (!node.is_element()) return piece(node.own_text());
    for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling())
        if (!each_text_piece(child, piece)) return false;
    return true;
}

}  // namespace

std::uint8_t of_leaf(html_flat_base_handler::Selection leaf) {
    if (leaf.empty()) return kApart;
    const html::Node& node = leaf.front();
    if (node.is_element() && node.tag_name() != "code") return kApart;
    std::string_view first, last;
    each_text_piece(node, [&](std::string_view piece) {
        if (piece.empty()) return true;
        if (first.empty()) first = piece;
        last = piece;
        return true;
    });
    return static_cast<std::uint8_t>((starts_with_space(first) ? kLead : 0) | (ends_with_space(last) ? kTrail : 0));
}

bool stands_apart(const html::Node& node) {
    if (!node.is_element() || node.tag_name() != "span") return false;
    const auto classes = node.attribute("class");
    return classes && RemovedComponents::check_list_in_substring(*classes, {"classifier"});
}

bool is_blank(const html::Node& node) {
    bool any = false;
    const bool all_space = each_text_piece(node, [&](std::string_view piece) {
        if (piece.empty()) return true;
        any = true;
        return text::is_space(piece);
    });
    return any && all_space;
}

}  // namespace zanth_tessel::loader::page_spacing
