#include "zanth_tessel/loader/html/flat/inline_content.hpp"

#include <string>
#include <utility>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/loader/html/flat/page_spacing.hpp"
#include "zanth_tessel/loader/html/flat/text_join.hpp"
#include "zanth_tessel/loader/html/utils/code_text.hpp"
#include "zanth_tessel/loader/html/utils/heading_permalink.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"

namespace zanth_tessel::loader {
namespace {

namespace merger = html_flat_merger;
using html_flat_base_handler::Selection;
using page_spacing::kApart;
using page_spacing::kLead;
using page_spacing::kTrail;

// The keys a piece's record would hold of those a merge combines, in their order: a piece inside
// a plain tag has a tag path; a link has its address and its path, the path first when a piece
// inside it had one.
enum class Keys : std::uint8_t { kNone, kTags, kTagsThenHref, kHrefThenTags };

struct Piece {
    Piece(std::string text, std::uint8_t spacing, Keys keys = Keys::kNone, std::string href = {})
        : text(std::move(text)), spacing(spacing), keys(keys), href(std::move(href)) {}

    std::string text;
    std::uint8_t spacing;
    Keys keys;
    std::string href;  // a link's address
};

// A tag the walk passes through adding only its name, with no block edges: span, em, var, ...
bool is_plain_inline(std::string_view tag) {
    return merger::is_inline_tag(tag) && merger::handler_of_tag(tag) == merger::handle_other_tag &&
           html_flat_base_handler::get_handler(tag) == nullptr && !CodeText::is_code_tag(tag);
}

// Reads the pieces of plain inline content as the walk meets them.
class Pieces {
public:
    Pieces(const model::ElementMetadata& html_head, const RemovalRules& removed_components)
        : html_head_(html_head), removed_components_(removed_components) {}

    // Appends the pieces of `node`'s children; false when one of them is not plain inline.
    bool of_children(const html::Node& node, std::vector<Piece>& pieces) const {
        const std::size_t start = pieces.size();
        bool space_before = false;  // white space met before the first piece of this node
        for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
            const std::size_t before = pieces.size();
            if (!child.is_element()) {
                std::string cleaned = StringUtils::clean_text(child.own_text());
                if (!cleaned.empty()) pieces.emplace_back(std::move(cleaned), page_spacing::of_leaf(Selection(&child, 1)));
            } else if (!of_element(child, pieces)) {
                return false;
            }
            if (pieces.size() == before) {
                // White space between two pieces gives none; the pieces keep it.
                if (!page_spacing::is_blank(child)) continue;
                if (pieces.size() == start) space_before = true;
                else pieces.back().spacing |= kTrail;
                continue;
            }
            if (space_before) {
                pieces[before].spacing |= kLead;
                space_before = false;
            }
        }
        return true;
    }

private:
    bool of_element(const html::Node& element, std::vector<Piece>& pieces) const {
        if (removed_components_.removes(element)) return true;
        const std::string_view tag = element.tag_name();
        if (tag == "code") {
            std::string text = CodeText::text_of(element, removed_components_);
            if (!text.empty())
                pieces.emplace_back(std::move(text), page_spacing::of_leaf(Selection(&element, 1)), Keys::kTags);
            return true;
        }
        if (tag == "br") {
            pieces.emplace_back("\n", kApart);
            return true;
        }
        if (tag == "a" && !HeadingPermalink::is_self_link(element)) return of_link(element, pieces);
        if (tag != "a" && !is_plain_inline(tag)) return false;
        const std::size_t start = pieces.size();
        if (!of_children(element, pieces)) return false;
        for (std::size_t i = start; i < pieces.size(); ++i)
            if (pieces[i].keys == Keys::kNone) pieces[i].keys = Keys::kTags;
        if (pieces.size() > start && page_spacing::stands_apart(element)) pieces[start].spacing |= kLead;
        return true;
    }

    // A link is one piece: "[text](address)", flowing on with the text around it.
    bool of_link(const html::Node& link, std::vector<Piece>& pieces) const {
        std::vector<Piece> inside;
        if (!of_children(link, inside)) return false;
        if (inside.empty() || HeadingPermalink::is_permalink(link)) return true;
        bool tags = false;
        TextJoin text(" ");
        for (const Piece& piece : inside) {
            if (piece.keys == Keys::kTagsThenHref || piece.keys == Keys::kHrefThenTags) return false;  // a link in a link
            tags = tags || piece.keys == Keys::kTags;
            text.add(piece.text, piece.spacing);
        }
        std::string href = html_flat_base_handler::resolve_on_page(link.attribute("href").value_or(""), html_head_);
        std::string joined = std::move(text).take();
        std::string linked;
        linked.reserve(joined.size() + href.size() + 4);
        linked += '[';
        linked += joined;
        linked += "](";
        linked += href;
        linked += ')';
        const auto outer = static_cast<std::uint8_t>((inside.front().spacing & kLead) | (inside.back().spacing & kTrail));
        pieces.emplace_back(std::move(linked), outer, tags ? Keys::kTagsThenHref : Keys::kHrefThenTags, std::move(href));
        return true;
    }

    const model::ElementMetadata& html_head_;
    const RemovalRules& removed_components_;
};

// What the merge keeps of its links: their addresses under "href" (one, or a list; null with no
// link), and whether the tag path's key comes first. A merge's keys land in the order the pieces
// first hold them, and the merged record's own path takes its key's place.
struct LinkKeys {
    Value href;
    bool tags_first = false;
};

LinkKeys link_keys(std::vector<Piece>& pieces) {
    LinkKeys keys;
    bool tags = false;  // a piece so far has a tag path
    for (Piece& piece : pieces) {
        if (piece.keys == Keys::kNone) continue;
        if (piece.keys == Keys::kTags) {
            tags = true;
            continue;
        }
        if (keys.href.is_null()) {
            keys.tags_first = tags || piece.keys == Keys::kTagsThenHref;
            keys.href = std::move(piece.href);
        } else {
            if (!keys.href.is_array()) {
                Value list = Value::array();
                list.push_back(std::move(keys.href));
                keys.href = std::move(list);
            }
            keys.href.push_back(std::move(piece.href));
        }
        tags = true;
    }
    return keys;
}

}  // namespace

std::optional<TagPaths::Part> InlineContent::merge(html_flat_merger::MergeHandler handler, const html::Node& node,
                                                   const model::ElementMetadata& html_head,
                                                   const RemovalRules& removed_components) {
    const bool cell = handler == merger::handle_table_item;
    if (handler != merger::handle_p && handler != merger::handle_h && handler != merger::handle_inline_run &&
        handler != merger::handle_list_item && !cell)
        return std::nullopt;
    // A head holding keys the merges read takes part in them: the walk reads it.
    if (merger::holds_walk_keys(html_head)) return std::nullopt;
    try {
        std::vector<Piece> pieces;
        pieces.reserve(8);
        if (!Pieces(html_head, removed_components).of_children(node, pieces)) return std::nullopt;
        TagPaths::Part part;
        if (pieces.empty() && !cell) return part;  // an empty cell is still a cell
        TextJoin text(" ");
        std::size_t bytes = 0;
        for (const Piece& piece : pieces) bytes += piece.text.size() + 1;
        text.reserve(bytes);
        for (const Piece& piece : pieces) text.add(piece.text, piece.spacing);
        model::Element merged(std::move(text).take(), html_head);
        LinkKeys links = link_keys(pieces);
        if (!links.href.is_null()) {
            if (links.tags_first) merged.metadata.set("html_tags", nullptr);
            merged.metadata.set("href", std::move(links.href));
        }
        if (cell) merger::make_cell(merged, Selection(&node, 1));
        else merged.metadata.set("html_tags", TagPaths::of(handler == merger::handle_p ? "p" : std::string(node.tag_name())));
        part.elements.push_back(std::move(merged));
        part.spacing.assign(1, kApart);
        return part;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zanth_tessel::loader
