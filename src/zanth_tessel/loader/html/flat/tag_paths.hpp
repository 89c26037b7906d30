#pragma once
// The tag paths of the flat walk, held once per level where they pass through plain tags.
//
// A plain tag (one the merge passes through, adding only its name) hands every element below it
// the same tags from there up, so the walk keeps those tags as a chain of links, one per plain
// tag, and each element names the innermost link it ends in. An element gets its tags copied
// only where something reads them: at a tag that merges, and when the walk is done. A page of n
// elements under d plain tags then costs n + d on the way up, not n times d.
//
// While an element's path is open, its "html_tags" holds its own tags (innermost first) and then
// the index of its first link, an unsigned number.
#include <cstdint>
#include <vector>

#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class TagPaths {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // The elements one node of the walk gives. `open` is the outermost link their paths end in
    // when the node is a plain tag; kNone when their paths are whole.
    struct Part {
        std::vector<model::Element> elements;
        std::uint32_t open = kNone;
        // The page's white space around each element (html_flat_merger::Spacing).
        std::vector<std::uint8_t> spacing;
    };

    // A path of the one tag `tag`, built without an initializer list's copies: every leaf and
    // merged element gets one.
    static Value of(Value tag);

    // A link for a plain tag named `tag` (a string, or null for a node without a name).
    std::uint32_t add(Value tag);
    // Continues the paths of `part` with the link `outer`: one step for a part whose paths are
    // open, else the link is added to each element's own tags.
    void extend(Part& part, std::uint32_t outer);
    // The same for one element whose path is whole (a text leaf joining its parent's part).
    void extend(model::Element& element, std::uint32_t outer);
    // Copies the tags of the links into the paths of `part`, which are then whole.
    void close(Part& part) const;
    // The same for the pictures of `part` alone (its elements whose own tag is "img" or "svg"),
    // for a merge that keeps no other path of its children: it gives its record a path of its
    // own, and reads only the own tags of the others, which an open path holds first.
    void close_pictures(Part& part) const;
    // Closes the paths of the walk's last part and turns each, and each of the cells an element
    // keeps in "row_item", outermost first.
    void finish(Part& part) const;

private:
    struct Link {
        Value tag;
        std::uint32_t outer = kNone;
    };

    void close(model::Element& element) const;
    // An open path made whole and outermost first in one pass; `chain` is room for its links.
    void close_outermost_first(Value::array_t& path, std::vector<std::uint32_t>& chain) const;

    std::vector<Link> links_;
};

}  // namespace zanth_tessel::loader
