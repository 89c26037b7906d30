#pragma once
// HTMLFlatLoader: the HTML text of one page as flat element dictionaries: the title element
// first, then the body's elements in document order, each with the page's head metadata and its
// tag path "html_tags" (outermost tag first).
#include "zanth_tessel/loader/html/flat/html_flat_base_handler.hpp"
#include "zanth_tessel/loader/html/flat/tag_paths.hpp"
#include "zanth_tessel/loader/html/html_base_loader.hpp"

namespace zanth_tessel::loader {

class HTMLFlatLoader : public HTMLBaseLoader {
public:
    HTMLFlatLoader();

    // The walk of one handle: a leaf's elements, or the children's elements merged by the node's
    // tag. A failure becomes HtmlLoadException("Failed to process HTML tag <name>: ..."), once per
    // level from the failing node up.
    static std::vector<model::Element> extract_html_element(html_flat_base_handler::Selection content_selector,
                                                            const model::ElementMetadata& html_head,
                                                            const RemovalRules& removed_components);

private:
    // The walk itself, each tag path innermost first (html_flat_merger.hpp) and left open where
    // it passes through plain tags (tag_paths.hpp).
    static TagPaths::Part walk(html_flat_base_handler::Selection content_selector, const model::ElementMetadata& html_head,
                               const RemovalRules& removed_components, TagPaths& paths);
    static Value load_from_html_string(const std::string& url, const std::string& html_content,
                                       const std::shared_ptr<const RemovedComponents>& removed_components,
                                       const Value& element_metadata);
};

}  // namespace zanth_tessel::loader
