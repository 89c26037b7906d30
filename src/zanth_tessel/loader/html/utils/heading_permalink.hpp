#pragma once
// The permalink of a heading: documentation generators end a heading with a link to its own
// anchor whose text is only a mark ("¶", "#", "§"). It is no part of the heading's text, and
// kept it would make every heading label end in "[¶](#anchor)".
#include <string_view>

#include "formats/html/html_node.hpp"

namespace zanth_tessel::loader {

class HeadingPermalink {
public:
    // True for an `a` element with an href, inside a heading (`h1` to `h6`) or a definition term
    // (`dt`, the signature of an API reference), whose text is only
    // marks (no letter, digit or other alphanumeric) and which holds no picture.
    static bool is_permalink(const html::Node& node);
    // True for an `a` element inside `h1` to `h6` that links to the heading's own anchor (its
    // href "#" and the id of the heading or of the link): mdBook writes every heading's text so
    // (`<h2 id="x"><a class="header" href="#x">Title</a></h2>`). Its text is the heading's, read
    // as text rather than as a link to where it stands.
    static bool is_self_link(const html::Node& node);
    // True when `text`, white space aside, is not empty and holds no alphanumeric character.
    static bool is_mark_only(std::string_view text);
};

}  // namespace zanth_tessel::loader
