#pragma once
// The merge of a paragraph, heading, inline run, list item or table cell whose content is text and plain
// inline markup alone (text, inline code, line breaks, links, and tags such as span or em that
// only pass their text on), read straight from the page: the element the walk and its merge
// give, without a record for every piece on the way. Most of a page's text is such content.
// Anything else inside (pictures, media, form fields, blocks, lists, tables, listings) leaves the
// node to the walk.
#include <optional>

#include "formats/html/html_node.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_merger.hpp"
#include "zanth_tessel/loader/html/flat/tag_paths.hpp"
#include "zanth_tessel/loader/html/utils/removal_rules.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::loader {

class InlineContent {
public:
    // The merged part of `node` under `handler`, or nullopt when the handler is not one of
    // those above, the content is not plain inline, or reading it failed (the walk then reads
    // the node again and reports the failure as its own).
    static std::optional<TagPaths::Part> merge(html_flat_merger::MergeHandler handler, const html::Node& node,
                                               const model::ElementMetadata& html_head,
                                               const RemovalRules& removed_components);
};

}  // namespace zanth_tessel::loader
