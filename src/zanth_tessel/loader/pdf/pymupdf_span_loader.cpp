/*
 * Gives each span of a page's text blocks an element with its own font, colour, box and link, and
 * sends the other blocks to the picture path. The page method first counts what the blocks can
 * yield, so the result is allocated once, then appends block by block. The same appending helper
 * serves the static entry point for a single block. Links leave the shared list as spans match
 * them, so block, line and span order decides which span gets a link.
 */
#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"

#include <cstdint>
#include <string>

#include "support/math.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

using formats::pdf::DictBlock;
using formats::pdf::PageLink;
using model::Element;
using model::ElementMetadata;

namespace {

// The base record's declared fields alone: every span's record starts from them.
ElementMetadata declared_only(const ElementMetadata& element_metadata) {
    return ElementMetadata(element_metadata.source(), element_metadata.source_type(),
                           element_metadata.loaded_datetime());
}

// The elements of one text block's spans appended to `elements`; each record is `declared`
// with its span's keys after them, made as one object of the final size that the record adopts.
void append_span_elements(const DictBlock& block, int page_number, const ElementMetadata& declared,
                          std::int64_t page_layout_width, std::int64_t page_layout_height,
                          std::vector<PageLink>& links, bool markdown, std::vector<Element>& elements) {
    for (const formats::pdf::DictLine& line : block.lines) {
        for (const formats::pdf::DictSpan& span : line.spans) {
            // No test for blank text here: an empty span still becomes an element, which keeps the
            // result in step with span_count.
            std::string text = span.text;
            Value span_links = Value::array();
            if (const PageLink* link = pymupdf_utils::find_related_link(span.bbox, links)) {
                if (markdown) text = "[" + text + "](" + link->uri + ")";
                span_links.push_back(link->uri);
                // The URI has been copied by now; the erase makes `link` stale and keeps later
                // spans from matching the same entry.
                links.erase(links.begin() + (link - links.data()));
            }
            Value keys = Value::object();
            Value::object_t& entries = keys.get_ref<Value::object_t&>();
            // Matches the eight entries appended below; a new key should raise it, or the storage
            // has to grow again.
            entries.reserve(8);
            entries.emplace_back("font_size", py::round(span.size));
            entries.emplace_back("font_family", span.font);
            entries.emplace_back("font_color", pymupdf_utils::colour_text(span.color));
            entries.emplace_back("coordinates", pymupdf_utils::bbox_to_coordinates(span.bbox.x0, span.bbox.y0,
                                                                                   span.bbox.x1, span.bbox.y1));
            entries.emplace_back("links", std::move(span_links));
            entries.emplace_back("layout_width", page_layout_width);
            entries.emplace_back("layout_height", page_layout_height);
            entries.emplace_back("page_number", page_number + 1);
            // A fresh copy for each span, so that no span's keys reach the next one.
            ElementMetadata metadata = declared;
            metadata.update(std::move(keys));
            elements.emplace_back(std::move(text), std::move(metadata));
        }
    }
}

// Counts blank spans too, because each of them gets an element.
size_t span_count(const DictBlock& block) {
    size_t count = 0;
    for (const formats::pdf::DictLine& line : block.lines) count += line.spans.size();
    return count;
}

}  // namespace

std::vector<Element> PyMuPDFSpanLoader::extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                                   const ElementMetadata& element_metadata,
                                                                   const Kwargs& kwargs) const {
    const bool markdown = py::truthy(kwargs.get("hyperlink_as_markdown", true));
    const ElementMetadata declared = declared_only(element_metadata);
    size_t count = 0;
    // A picture block counts as one although it may give nothing, so this is an upper bound: lines
    // of 3 and 2 spans plus one picture reserve 6.
    for (const DictBlock& block : page.dict.blocks) count += block.type == formats::pdf::kBlockText ? span_count(block) : 1;
    std::vector<Element> elements;
    elements.reserve(count);
    for (const DictBlock& block : page.dict.blocks) {
        if (block.type == formats::pdf::kBlockText) {
            // Passing the page's own link list lets a link used in this block be gone for the
            // next.
            append_span_elements(block, page.index, declared, page.layout_width, page.layout_height, page.links,
                                 markdown, elements);
        } else if (auto image = pymupdf_utils::extract_page_image_element(page, block, element_metadata)) {
            // The picture path gets the full base record, not `declared`; it picks out the
            // declared fields itself.
            elements.push_back(std::move(*image));
        }
    }
    return elements;
}

std::vector<Element> PyMuPDFSpanLoader::extract_text_elements_per_span(
    const DictBlock& text_instance, int page_number, const ElementMetadata& element_metadata,
    std::int64_t page_layout_width, std::int64_t page_layout_height, std::vector<PageLink>& links,
    const Kwargs& kwargs) {
    std::vector<Element> elements;
    elements.reserve(span_count(text_instance));
    // The temporary base record lives until the call returns, and each span copies from it.
    append_span_elements(text_instance, page_number, declared_only(element_metadata), page_layout_width,
                         page_layout_height, links, py::truthy(kwargs.get("hyperlink_as_markdown", true)), elements);
    return elements;
}

}  // namespace zanth_tessel::loader
