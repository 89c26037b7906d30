#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"

#include <cstdio>

#include "support/math.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

using formats::pdf::DictBlock;
using formats::pdf::PageLink;
using model::Element;
using model::ElementMetadata;

std::vector<Element> PyMuPDFSpanLoader::extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                                   const ElementMetadata& element_metadata,
                                                                   const Kwargs& kwargs) const {
    std::vector<Element> elements;
    for (const DictBlock& block : page.dict.blocks) {
        if (block.type == formats::pdf::kBlockText) {
            for (Element& element : extract_text_elements_per_span(block, page.index, element_metadata,
                                                                   page.layout_width, page.layout_height,
                                                                   page.links, kwargs))
                elements.push_back(std::move(element));
        } else if (auto image = pymupdf_utils::extract_page_image_element(page, block, element_metadata)) {
            elements.push_back(std::move(*image));
        }
    }
    return elements;
}

std::vector<Element> PyMuPDFSpanLoader::extract_text_elements_per_span(
    const DictBlock& text_instance, int page_number, const ElementMetadata& element_metadata,
    std::int64_t page_layout_width, std::int64_t page_layout_height, std::vector<PageLink>& links,
    const Kwargs& kwargs) {
    const bool markdown = py::truthy(kwargs.get("hyperlink_as_markdown", true));
    const pymupdf_utils::MetadataShape shape(element_metadata,
                                             {"font_size", "font_family", "font_color", "coordinates", "links",
                                              "layout_width", "layout_height", "page_number"});
    size_t count = 0;
    for (const formats::pdf::DictLine& line : text_instance.lines) count += line.spans.size();
    std::vector<Element> elements;
    elements.reserve(count);
    for (const formats::pdf::DictLine& line : text_instance.lines) {
        for (const formats::pdf::DictSpan& span : line.spans) {
            std::string text = span.text;
            Value span_links = Value::array();
            if (const PageLink* link = pymupdf_utils::find_related_link(span.bbox, links)) {
                if (markdown) text = "[" + text + "](" + link->uri + ")";
                span_links.push_back(link->uri);
                links.erase(links.begin() + (link - links.data()));
            }
            char colour[16];
            std::snprintf(colour, sizeof colour, "#%06x", span.color);
            ElementMetadata metadata = shape.make();
            metadata.set("font_size", py::round(span.size));
            metadata.set("font_family", span.font);
            metadata.set("font_color", std::string(colour));
            metadata.set("coordinates",
                         pymupdf_utils::bbox_to_coordinates(span.bbox.x0, span.bbox.y0, span.bbox.x1, span.bbox.y1));
            metadata.set("links", std::move(span_links));
            metadata.set("layout_width", page_layout_width);
            metadata.set("layout_height", page_layout_height);
            metadata.set("page_number", page_number + 1);
            elements.emplace_back(std::move(text), std::move(metadata));
        }
    }
    return elements;
}

}  // namespace zanth_tessel::loader
