#include "zanth_tessel/loader/html/utils/heading_permalink.hpp"

#include <optional>
#include <string>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace zanth_tessel::loader {
namespace {

bool is_heading_tag(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// A heading, or the term of a definition list (an API reference's signature ends with its own
// anchor's mark too).
bool in_heading(const html::Node& node) {
    for (html::Node up = node.parent(); !up.empty(); up = up.parent()) {
        const std::string_view name = up.tag_name();
        if (is_heading_tag(name) || name == "dt") return true;
    }
    return false;
}

enum class Marks { kNone, kSome, kWords };

// What the texts below `node` hold, read piece by piece: the first letter or digit settles it
// without the whole text being gathered (a text node never splits a character).
Marks marks_below(const html::Node& node, Marks found) {
    for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
        if (child.is_text()) {
            const std::string_view piece = child.own_text();
            for (std::size_t pos = 0; pos < piece.size();) {
                const char32_t cp = text::next_code_point(piece, pos);
                if (text::is_space(cp)) continue;
                if (text::is_alnum(text::encode(cp))) return Marks::kWords;
                found = Marks::kSome;
            }
        } else if ((found = marks_below(child, found)) == Marks::kWords) {
            return found;
        }
    }
    return found;
}

// Whether an img or svg element lies below `node`.
bool holds_picture(const html::Node& node) {
    for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
        if (!child.is_element()) continue;
        const std::string_view name = child.tag_name();
        if (name == "img" || name == "svg" || holds_picture(child)) return true;
    }
    return false;
}

}  // namespace

bool HeadingPermalink::is_mark_only(std::string_view text) {
    bool mark = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = text::next_code_point(text, pos);
        if (text::is_space(cp)) continue;
        if (text::is_alnum(text::encode(cp))) return false;
        mark = true;
    }
    return mark;
}

bool HeadingPermalink::is_self_link(const html::Node& node) {
    if (node.tag_name() != "a") return false;
    const std::optional<std::string> href = node.attribute("href");
    if (!href || href->size() < 2 || href->front() != '#') return false;
    const std::string_view anchor = std::string_view(*href).substr(1);
    for (html::Node up = node.parent(); !up.empty(); up = up.parent())
        if (is_heading_tag(up.tag_name()))
            return up.attribute("id") == anchor || node.attribute("id") == anchor || node.attribute("name") == anchor;
    return false;
}

bool HeadingPermalink::is_permalink(const html::Node& node) {
    if (node.tag_name() != "a" || !node.has_attribute("href")) return false;
    // Most links have words: their text settles it before the tree is looked at.
    return marks_below(node, Marks::kNone) == Marks::kSome && in_heading(node) && !holds_picture(node);
}

}  // namespace zanth_tessel::loader
