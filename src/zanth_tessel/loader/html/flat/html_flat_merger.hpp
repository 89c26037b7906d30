#pragma once
// The bottom-up merge of the flat HTML walk: a node's children, already turned into elements,
// are merged by the node's tag. Links, paragraphs and headings fold into one element, lists into
// one indented list, cells and rows into the working elements of a table and tables into pipe
// tables; any other tag passes its children up with its name in front of their tag paths. The
// picture elements inside a merged node follow the merged element, once per media id.
//
// While the walk runs, a tag path ("html_tags") is held innermost tag first, so that each level
// adds its tag at the end in constant time (adding it in front cost the path's length at every
// level: depth squared per element); the walk turns the finished elements' paths, and those of
// the cells they keep, outermost first (TagPaths::finish).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/loader/html/flat/html_flat_base_handler.hpp"
#include "zanth_tessel/loader/html/flat/page_spacing.hpp"

namespace zanth_tessel::loader::html_flat_merger {

using html_flat_base_handler::Elements;
using html_flat_base_handler::Selection;
using MergeHandler = Elements (*)(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);

// Where the page has white space around a child's elements while the walk runs: one entry per
// element, kLead when white space (or a block's edge) comes before it, kTrail when after it.
using Spacing = std::vector<std::uint8_t>;
using page_spacing::kLead;
using page_spacing::kTrail;

// Whether `metadata` holds a key the walk writes on its records or reads back from them
// ("html_tags", "media", "href", "row_item", ...).
bool holds_walk_keys(const model::ElementMetadata& metadata);
Elements merge_html_elements(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
MergeHandler get_handler(const std::optional<std::string>& tag);
// The same for an element's tag name.
MergeHandler handler_of_tag(std::string_view tag);
// The handler for the node itself: a "div", "dt" or "dd" that holds only text and inline markup
// (handle_inline_run) is one element, as a paragraph is; else the handler of its tag.
MergeHandler handler_of(Selection content_selector);
// Whether the merge of `handler` gives its record a tag path of its own and keeps no path of its
// children but their pictures' (links, paragraphs, headings, inline runs, lists, list items and
// cells; not rows and tables, which keep their cells and rows whole).
bool gives_own_path(MergeHandler handler);
// Whether `tag` is inline markup (span, em, code, a, img, ...): the text around it flows on one line.
bool is_inline_tag(std::string_view tag);
// The merge of `handler` with the page's spacing of `contents` known: links, paragraphs,
// headings, inline runs, list items and cells put no blank between two pieces where the page
// has none ("<code>smallint</code>," is "smallint,"). `spacing` comes back as that of the result.
Elements merge_spaced(MergeHandler handler, Selection content_selector, Elements contents, Spacing& spacing,
                      const model::ElementMetadata& html_head);

Elements handle_other_tag(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_a(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_p(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_h(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_list(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_list_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table_row(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_inline_run(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);

// A table cell's record from its merged text and keys: the text on one line, the cell's tag as
// its path, its "colspan" and "rowspan" when given.
void make_cell(model::Element& cell, Selection content_selector);
// One element: the children's texts joined by `separator` (a line break ends the line, a merged
// list stands on lines of its own, a picture already carried by an earlier merged child is left
// out), their metadata combined, the head's keys written over it. The records of the children
// are taken, except those at the positions `keep` (the pictures that follow the merged element).
// With `spacing`, two pieces the page sets without white space between them are joined without
// the separator.
model::Element flatten_elements(Elements& contents, const model::ElementMetadata& html_head,
                                std::string_view separator = " ", const std::vector<std::size_t>& keep = {},
                                const Spacing* spacing = nullptr);
// Folds the metadata of `content` into `combined_metadata` in place: a new key is copied; values
// under a key held already collect into a list (lists extend, mappings merge, the newer wins).
void combine_metadata(Value& combined_metadata, const Value& content_metadata);
// The positions of the picture elements of `contents`, once per media id; each gets `parent_tag`
// in front of its tag path and the keys of `additional_attributes` (an object, or null).
std::vector<std::size_t> extract_media_elements(Elements& contents, const std::optional<std::string>& parent_tag = {},
                                                const Value& additional_attributes = nullptr);

}  // namespace zanth_tessel::loader::html_flat_merger
