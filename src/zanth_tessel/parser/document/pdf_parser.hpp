#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/base_parser.hpp"
#include "zanth_tessel/parser/document/insertion_ordered_map.hpp"

namespace zanth_tessel::parser {

namespace pdf_parser {
// A header's lower edge lies less than this many points below the top of the page.
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
// A footer's upper edge lies less than this many points above the bottom of the page.
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
// A footnote's upper edge lies below this fraction of its page's height.
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// Vertical position of an element: entries 3 and 4 of `coordinates` ([left, right, bottom, top],
// measured from the top of the page).
struct YCoordinate {
    double bottom = 0;
    double top = 0;
    friend bool operator==(const YCoordinate&, const YCoordinate&) = default;
};
struct YCoordinateHash {
    std::size_t operator()(const YCoordinate& y) const noexcept;
};

// (font_family, font_size).
struct FontStyle {
    std::string family;
    double size = 0;
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};
struct FontStyleHash {
    std::size_t operator()(const FontStyle& style) const noexcept;
};

using YCoordinateFrequency = InsertionOrderedMap<YCoordinate, std::int64_t, YCoordinateHash>;
using FontStyleFrequency = InsertionOrderedMap<FontStyle, std::int64_t, FontStyleHash>;
using FontStyleStructureMap = InsertionOrderedMap<FontStyle, std::string, FontStyleHash>;
using ElementRefs = std::vector<std::reference_wrapper<const model::Element>>;
}  // namespace pdf_parser

// PDF sources: structures from layout data alone. Recurring lines near the top or bottom edge
// become headers and footers, small text low on a page footnotes, font styles that stand out
// from the body text the title and headings, the rest paragraphs; a layout-service `role` has
// the last word. Option `header_footer_tolerance` (points, default 0): how far apart two
// positions may be and still count as one for headers and footers.
//
// A running head repeats its text: a line at a recurring position of an edge band is a header or
// footer only when its text (its digits aside) recurs in that band on as many pages, or it is a
// bare number or date. A slide title or a section heading that opens every page at the same place
// stays text.
//
// Where the loader handed on the document's outline (formats::pdf::kOutlineMetadataKey on an
// element; the key is taken away), the outline's entries are the headings: each entry names the
// text of its page (or the next or previous page) whose words are its words, and that text becomes
// the heading of the entry's level (deeper levels as "heading 6"); a heading the layout set in
// one box with the paragraph it opens is cut from it into an element of its own (the one case in
// which the parser adds an element: both keep the box's metadata). Font styles still decide the
// other text, but a text they would make the title or a heading that the outline does not name
// becomes a heading one level below the outline heading before it ("heading 1" before the first):
// a title-page line, or an example set large, labels only the chunks up to the next heading.
//
// Elements whose `coordinates` lack a numeric bottom and top take no part in the position rules,
// and elements whose font keys are null or of the wrong kind take no part in the font rules; both
// keep whatever structure the other rules give them.
//
// Every step is a protected virtual function, so a derived class can replace one.
class PDFParser : public BaseParser {
public:
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements,
                                               const Kwargs& kwargs = {}) override;

protected:
    using Element = model::Element;
    using YCoordinateFrequency = pdf_parser::YCoordinateFrequency;
    using FontStyleFrequency = pdf_parser::FontStyleFrequency;
    using FontStyleStructureMap = pdf_parser::FontStyleStructureMap;
    using FontStyle = pdf_parser::FontStyle;
    using ElementRefs = pdf_parser::ElementRefs;

    // The driver: runs the steps below in order on `elements`, in place.
    virtual void _define_structure_based_on_metadatas(std::vector<Element>& elements,
                                                      double header_footer_tolerance);
    // Uncategorized elements with neither font_family nor font_size become paragraphs.
    virtual void _set_null_style_elements_as_paragraph(std::vector<Element>& elements);
    // Vertical position -> number of page runs holding it (every element counts).
    virtual YCoordinateFrequency _get_y_coordinate_page_frequency(const std::vector<Element>& elements);
    // Font style -> characters of uncategorized text in it.
    virtual FontStyleFrequency _get_font_style_frequency(const std::vector<Element>& loaded_elements);
    // Each position's count plus the counts of the other positions within the tolerance in both
    // bottom and top (not chained).
    virtual YCoordinateFrequency _get_frequency_with_tolerance(
        const YCoordinateFrequency& element_y_coordinate_frequency, double header_footer_tolerance);
    virtual void _define_element_structure_for_header_footer(
        std::vector<Element>& elements, const YCoordinateFrequency& element_y_coordinate_frequency,
        double header_footer_tolerance);
    // Not bold, smaller than the body text, and starting below three quarters of its own page.
    virtual bool _is_element_footnote_candidate(const Element& element, const FontStyle& paragraph_font_style);
    // True unless one of `uncategorized_elements` reaches below the candidate's upper edge.
    virtual bool _is_element_footnote(const Element& footnote_candidates, const ElementRefs& uncategorized_elements);
    virtual void _define_element_structure_for_footnote(std::vector<Element>& elements,
                                                        const FontStyle& paragraph_font_style);
    // Font style -> "title", "heading 1".."heading 6" or "paragraph"; changes no element.
    virtual FontStyleStructureMap _define_font_style_structure_category(const std::vector<Element>& elements,
                                                                       const FontStyle& paragraph_font_style);
    // Gives the elements that the outline's entries name the heading of the entry's level; returns
    // per element that level (1 to 6), 0 for an element no entry names. `outline` is
    // [[level, title, page], ...]; malformed entries are skipped.
    virtual std::vector<int> _define_structure_based_on_outline(std::vector<Element>& elements,
                                                                 const Value& outline);
    // Layout-service roles override the structure.
    virtual void _define_structure_based_on_metadata_role(std::vector<Element>& elements);
};

}  // namespace zanth_tessel::parser
