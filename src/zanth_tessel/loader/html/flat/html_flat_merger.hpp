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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/loader/html/flat/html_flat_base_handler.hpp"

namespace zanth_tessel::loader::html_flat_merger {

using html_flat_base_handler::Elements;
using html_flat_base_handler::Selection;
using MergeHandler = Elements (*)(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);

Elements merge_html_elements(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
MergeHandler get_handler(const std::optional<std::string>& tag);

Elements handle_other_tag(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_a(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_p(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_h(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_list(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_list_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table_item(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table_row(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);
Elements handle_table(Selection content_selector, Elements contents, const model::ElementMetadata& html_head);

// One element: the children's texts joined by `separator` (a line break ends the line, a merged
// list stands on lines of its own, a picture already carried by an earlier merged child is left
// out), their metadata combined, the head's keys written over it. The records of the children
// are taken, except those at the positions `keep` (the pictures that follow the merged element).
model::Element flatten_elements(Elements& contents, const model::ElementMetadata& html_head,
                                std::string_view separator = " ", const std::vector<std::size_t>& keep = {});
// Folds the metadata of `content` into `combined_metadata` in place: a new key is copied; values
// under a key held already collect into a list (lists extend, mappings merge, the newer wins).
void combine_metadata(Value& combined_metadata, const Value& content_metadata);
// The positions of the picture elements of `contents`, once per media id; each gets `parent_tag`
// in front of its tag path and the keys of `additional_attributes` (an object, or null).
std::vector<std::size_t> extract_media_elements(Elements& contents, const std::optional<std::string>& parent_tag = {},
                                                const Value& additional_attributes = nullptr);

}  // namespace zanth_tessel::loader::html_flat_merger
