/*
 * Turns the blocks of a page's text dictionary into elements in block order; a text block left
 * blank after stripping gives none. A text block is walked line by line and span by span: a span
 * may take a link and be wrapped as Markdown, its characters are counted towards its style, and
 * the lines are joined with single spaces where needed. The page's link list is shared by all its
 * blocks and shrinks as spans claim links, so the order of the walk decides which span gets a
 * link.
 */
#include "zanth_tessel/loader/pdf/pymupdf_loader.hpp"

#include <algorithm>

#include "support/math.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

using formats::pdf::DictBlock;
using formats::pdf::PageLink;
using model::Element;
using model::ElementMetadata;

namespace {

// The last code point of `s` (0 for an empty text).
char32_t last_code_point(const std::string& s) {
    if (s.empty()) return 0;
    size_t at = s.size();
    return text::previous_code_point(s, at);
}

char32_t first_code_point(const std::string& s) {
    size_t at = 0;
    return s.empty() ? 0 : text::next_code_point(s, at);
}

}  // namespace

std::vector<Element> PyMuPDFLoader::extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                               const ElementMetadata& element_metadata,
                                                               const Kwargs& kwargs) const {
    std::vector<Element> elements;
    for (const DictBlock& block : page.dict.blocks) {
        std::optional<Element> element;
        // Every block that is not text takes the picture path, which may also give nothing.
        if (block.type == formats::pdf::kBlockText)
            element = extract_text_element(block, page.index, element_metadata, page.layout_width,
                                           page.layout_height, page.links, kwargs);
        else
            element = pymupdf_utils::extract_page_image_element(page, block, element_metadata);
        if (element) elements.push_back(std::move(*element));
    }
    return elements;
}

std::optional<Element> PyMuPDFLoader::extract_text_element(const DictBlock& text_instance, int page_idx,
                                                           const ElementMetadata& element_metadata,
                                                           std::int64_t page_layout_width,
                                                           std::int64_t page_layout_height,
                                                           std::vector<PageLink>& links, const Kwargs& kwargs) {
    const bool markdown = py::truthy(kwargs.get("hyperlink_as_markdown", true));
    struct Style {
        std::int64_t size;
        // Points into the block's own spans, so the styles must not outlive `text_instance`.
        const std::string* font;
        std::uint32_t color;
        std::int64_t characters;
    };
    std::string joined;
    std::vector<Style> styles;  // in first-seen order
    Value metadata_links = Value::array();
    for (const formats::pdf::DictLine& line : text_instance.lines) {
        std::string line_text;
        for (const formats::pdf::DictSpan& span : line.spans) {
            std::string span_text = span.text;
            if (const PageLink* link = pymupdf_utils::find_related_link(span.bbox, links)) {
                if (markdown) span_text = "[" + span_text + "](" + link->uri + ")";
                metadata_links.push_back(link->uri);
                // `link` points into this vector, so its URI is copied above before the erase
                // makes the pointer stale. With the entry gone, one link marks one span, even when
                // it covers several.
                links.erase(links.begin() + (link - links.data()));
            }
            line_text += span_text;
            const std::int64_t size = py::round(span.size);
            // Counted on the span's own text, so a long URI in the Markdown form does not make its
            // font look dominant.
            const auto count = static_cast<std::int64_t>(text::length(span.text));
            // Sizes are compared after rounding: spans of 11.9 and 12.1 both become 12 and share
            // one style if font and colour agree.
            auto found = std::find_if(styles.begin(), styles.end(), [&](const Style& s) {
                return s.size == size && s.color == span.color && *s.font == span.font;
            });
            if (found == styles.end())
                styles.push_back({size, &span.font, span.color, count});
            else
                found->characters += count;
        }
        // A space goes in only where neither side has one: "foo" and "bar" give "foo bar", while
        // "foo " and "bar" are joined as they are.
        if (!joined.empty() && !text::is_space(last_code_point(joined)) &&
            !(line_text.empty() ? false : text::is_space(first_code_point(line_text))))
            joined += ' ';
        joined += line_text;
    }
    std::string stripped = text::strip(joined);
    // Text that is not blank came from at least one span, so `styles` has an entry and `sorted[0]`
    // below exists.
    if (stripped.empty()) return std::nullopt;
    // Stable, so styles with equal counts stay in first-seen order: counts of 5, 12 and 5 come out
    // as second, first, third.
    std::stable_sort(styles.begin(), styles.end(),
                     [](const Style& a, const Style& b) { return a.characters > b.characters; });
    Value sorted = Value::array();
    sorted.get_ref<Value::array_t&>().reserve(styles.size());
    for (const Style& style : styles) sorted.push_back(Value::array({style.size, *style.font, pymupdf_utils::colour_text(style.color)}));
    ElementMetadata metadata =
        pymupdf_utils::MetadataShape(element_metadata,
                                     {"font_size", "font_family", "font_color", "coordinates", "links", "layout_width",
                                      "layout_height", "page_number", "sorted_element_format"})
            .make();
    // The dominant style is read out here, before `sorted` is moved into the record below.
    metadata.set("font_size", sorted[0][0]);
    metadata.set("font_family", sorted[0][1]);
    metadata.set("font_color", sorted[0][2]);
    const formats::pdf::Rect& box = text_instance.bbox;
    metadata.set("coordinates", pymupdf_utils::bbox_to_coordinates(box.x0, box.y0, box.x1, box.y1));
    metadata.set("links", std::move(metadata_links));
    metadata.set("layout_width", page_layout_width);
    metadata.set("layout_height", page_layout_height);
    metadata.set("page_number", page_idx + 1);
    metadata.set("sorted_element_format", std::move(sorted));
    return Element(std::move(stripped), std::move(metadata));
}

}  // namespace zanth_tessel::loader
