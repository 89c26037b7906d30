#include "zanth_tessel/parser/document/pdf_parser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "formats/pdf/outline.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/parser/document/pdf_font_weight.hpp"
#include "zanth_tessel/parser/document/pdf_heading_text.hpp"
#include "zanth_tessel/parser/document/pdf_outline_headings.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;
using namespace pdf_parser;

std::size_t pdf_parser::YCoordinateHash::operator()(const YCoordinate& y) const noexcept {
    std::size_t h = std::hash<double>{}(y.bottom);
    return h ^ (std::hash<double>{}(y.top) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t pdf_parser::FontStyleHash::operator()(const FontStyle& style) const noexcept {
    std::size_t h = std::hash<std::string>{}(style.family);
    return h ^ (std::hash<double>{}(style.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

namespace {

// The element's vertical position, when `coordinates` holds a numeric bottom and top.
std::optional<YCoordinate> y_coordinate(const Element& e) {
    const Value* coordinates = e.metadata.find("coordinates");
    if (coordinates == nullptr || !coordinates->is_array() || coordinates->size() < 4) return std::nullopt;
    const Value& bottom = (*coordinates)[2];
    const Value& top = (*coordinates)[3];
    if (!bottom.is_number() || !top.is_number()) return std::nullopt;
    return YCoordinate{bottom.get<double>(), top.get<double>()};
}

// `page_number`, or `fallback` when it is absent or not a number.
double page_number(const Element& e, double fallback) {
    const Value* page = e.metadata.find("page_number");
    return page != nullptr && page->is_number() ? page->get<double>() : fallback;
}

// The font style ("" and 0 for absent keys), unless a font key is null or of the wrong kind. A NaN
// size is no size: a style that equals no style, itself included, could not be counted or looked up.
std::optional<FontStyle> font_style(const Element& e) {
    FontStyle style;
    if (const Value* family = e.metadata.find("font_family")) {
        if (!family->is_string()) return std::nullopt;
        style.family = family->get<std::string>();
    }
    if (const Value* size = e.metadata.find("font_size")) {
        if (!size->is_number()) return std::nullopt;
        style.size = size->get<double>();
        if (std::isnan(style.size)) return std::nullopt;
    }
    return style;
}

// The element's own page height, when it is a positive number.
std::optional<double> layout_height(const Element& e) {
    const Value* height = e.metadata.find("layout_height");
    if (height == nullptr || !height->is_number()) return std::nullopt;
    double value = height->get<double>();
    if (!(value > 0)) return std::nullopt;
    return value;
}

bool is_bold(const FontStyle& style) { return pdf_font_weight::is_bold(style.family); }

bool is_uncategorized(const Element& e) { return e.structure == element::UNCATEGORIZED_TEXT; }

double tolerance_option(const Kwargs& kwargs) {
    const Value* tolerance = kwargs.find("header_footer_tolerance");
    if (tolerance == nullptr) return 0;
    if (!tolerance->is_number())
        throw TypeError("header_footer_tolerance must be a number, not " + std::string(tolerance->type_name()));
    return tolerance->get<double>();
}

// Prefix sums over ranks, for the tolerance merge.
class FenwickTree {
public:
    explicit FenwickTree(std::size_t size) : tree_(size + 1, 0) {}
    void add(std::size_t index, std::int64_t value) {
        for (++index; index < tree_.size(); index += index & (~index + 1)) tree_[index] += value;
    }
    // Sum of the entries before `end`.
    std::int64_t prefix(std::size_t end) const {
        std::int64_t sum = 0;
        for (; end > 0; end -= end & (~end + 1)) sum += tree_[end];
        return sum;
    }

private:
    std::vector<std::int64_t> tree_;
};

// Half-open index range of the sorted `values` that lie within `tolerance` of `centre`, with the
// same |a - b| <= tolerance test a pairwise comparison would make.
std::pair<std::size_t, std::size_t> window(const std::vector<double>& values, double centre, double tolerance) {
    auto first = std::partition_point(values.begin(), values.end(),
                                      [&](double v) { return v < centre && std::abs(v - centre) > tolerance; });
    auto last = std::partition_point(first, values.end(),
                                     [&](double v) { return v <= centre || std::abs(v - centre) <= tolerance; });
    return {static_cast<std::size_t>(first - values.begin()), static_cast<std::size_t>(last - values.begin())};
}

// The highest upper edge and the lowest lower edge of a page's elements, headers and footers
// aside.
struct PageExtent {
    double highest_top = std::numeric_limits<double>::infinity();
    double lowest_bottom = -std::numeric_limits<double>::infinity();
};

// Running page numbers and dates that recur often enough but stand farther from the edge than
// the bands reach (a LaTeX page number sits about 90 points above the foot of an A4 page): such a
// text is a footer when nothing else of its page lies lower and it starts in the bottom quarter,
// a header when nothing lies higher and it ends in the top quarter.
void mark_running_numbers_and_dates(std::vector<Element>& elements, const YCoordinateFrequency& merged,
                                    double min_header_footer_frequency) {
    std::unordered_map<double, PageExtent> pages;
    for (const auto& e : elements) {
        if (e.structure == element::HEADER || e.structure == element::FOOTER) continue;
        auto y = y_coordinate(e);
        if (!y) continue;
        PageExtent& page = pages[page_number(e, -1)];
        page.highest_top = std::min(page.highest_top, y->top);
        page.lowest_bottom = std::max(page.lowest_bottom, y->bottom);
    }
    for (auto& e : elements) {
        if (!is_uncategorized(e)) continue;
        auto y = y_coordinate(e);
        auto page_height = layout_height(e);
        if (!y || !page_height) continue;
        const std::int64_t* count = merged.find(*y);
        if (count == nullptr || static_cast<double>(*count) < min_header_footer_frequency) continue;
        if (!pdf_heading_text::is_number_or_date(e.text)) continue;
        const PageExtent& page = pages.at(page_number(e, -1));
        if (y->bottom >= page.lowest_bottom && y->top > *page_height * FOOTNOTE_POSITION_RATIO)
            e.structure = element::FOOTER;
        else if (y->top <= page.highest_top && y->bottom < *page_height * (1 - FOOTNOTE_POSITION_RATIO))
            e.structure = element::HEADER;
    }
}

enum class Band { top, bottom };

// Per edge band, the pages on which each running form of a text (pdf_heading_text::running_text)
// stands at each position in it. A running head repeats its text at its place: a slide titled
// "Summary" below a navigation line that names "Summary" on every slide is no running head.
class RunningTexts {
public:
    explicit RunningTexts(double tolerance) : tolerance_(tolerance) {}

    void add(Band band, const std::string& text, const YCoordinate& y, double page) {
        pages_[static_cast<int>(band)][pdf_heading_text::running_text(text)][y].insert(page);
    }

    // The pages on which the text's form stands at a position within the tolerance of `y`.
    std::size_t pages(Band band, const std::string& text, const YCoordinate& y) const {
        const auto& forms = pages_[static_cast<int>(band)];
        auto form = forms.find(pdf_heading_text::running_text(text));
        if (form == forms.end()) return 0;
        if (!(tolerance_ > 0)) {
            auto at = form->second.find(y);
            return at == form->second.end() ? 0 : at->second.size();
        }
        std::unordered_set<double> near;
        for (const auto& [position, pages] : form->second)
            if (std::abs(position.bottom - y.bottom) <= tolerance_ && std::abs(position.top - y.top) <= tolerance_)
                near.insert(pages.begin(), pages.end());
        return near.size();
    }

private:
    using Positions = std::unordered_map<YCoordinate, std::unordered_set<double>, YCoordinateHash>;
    double tolerance_;
    std::array<std::unordered_map<std::string, Positions>, 2> pages_;
};

RunningTexts running_texts(const std::vector<Element>& elements, double tolerance) {
    RunningTexts running(tolerance);
    for (const auto& e : elements) {
        auto y = y_coordinate(e);
        if (!y) continue;
        const double page = page_number(e, -1);
        if (y->bottom < HEADER_THRESHOLD_POSITION) running.add(Band::top, e.text, *y, page);
        auto page_height = layout_height(e);
        if (page_height && y->top > *page_height - FOOTER_THRESHOLD_POSITION)
            running.add(Band::bottom, e.text, *y, page);
    }
    return running;
}

// Takes the outline a loader handed on away from every element; null when there is none.
Value take_outline(std::vector<Element>& elements) {
    Value outline;
    for (auto& e : elements) {
        Value* found = e.metadata.find(formats::pdf::kOutlineMetadataKey);
        if (found == nullptr) continue;
        if (outline.is_null()) outline = std::move(*found);
        e.metadata.erase(formats::pdf::kOutlineMetadataKey);
    }
    return outline;
}

bool is_heading_below_title(const Element& e) {
    return std::find(element::HEADING.begin() + 1, element::HEADING.end(), e.structure) != element::HEADING.end();
}

// A text that the font styles made the title or a heading but the outline does not name goes
// one level below the outline heading before it.
void place_unnamed_headings(std::vector<Element>& elements, const std::vector<int>& named_level,
                            const std::vector<char>& was_uncategorized) {
    int level_in_force = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (named_level[i] > 0) {
            level_in_force = named_level[i];
            continue;
        }
        if (!was_uncategorized[i]) continue;
        Element& e = elements[i];
        bool heading = e.structure == element::TITLE || is_heading_below_title(e);
        if (heading) e.structure = element::HEADING[std::min<int>(level_in_force + 1, element::MAX_HEADING_LEVEL)];
    }
}

// Without an outline: the font styles make a title page's author, address, date or version
// line (set larger than the body) a heading whose level no later heading takes, so it labelled
// every chunk of the document. A heading of a style that heads nothing past the first page,
// before the first heading of a style that does, is a paragraph of that page.
void leave_title_page_headings(std::vector<Element>& elements, const std::vector<char>& was_uncategorized) {
    double first_page = std::numeric_limits<double>::infinity(), last_page = -first_page;
    for (const Element& e : elements) {
        const double page = page_number(e, std::numeric_limits<double>::quiet_NaN());
        if (std::isnan(page)) continue;
        first_page = std::min(first_page, page);
        last_page = std::max(last_page, page);
    }
    if (!(last_page > first_page)) return;  // a page alone is its own title page
    std::unordered_map<FontStyle, bool, FontStyleHash> later_pages;  // style -> heads text past the first page
    for (const Element& e : elements)
        if (auto style = is_heading_below_title(e) ? font_style(e) : std::nullopt)
            later_pages[*style] |= page_number(e, first_page) != first_page;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        if (!was_uncategorized[i] || !is_heading_below_title(e)) continue;
        const auto style = font_style(e);
        if (!style || later_pages[*style]) return;  // the body's headings begin
        e.structure = element::PARAGRAPH;
    }
}

// Whether `lower` is the next line of a text set over several lines from `upper`: on the same
// page, below it, the two overlapping across over half the narrower (the words of one line, as
// the word loader gives them, stand side by side).
bool continues_below(const Element& upper, const Element& lower) {
    const Value* a = upper.metadata.find("coordinates");
    const Value* b = lower.metadata.find("coordinates");
    auto numbers = [](const Value* c) {
        return c != nullptr && c->is_array() && c->size() >= 4 &&
               std::all_of(c->begin(), c->begin() + 4, [](const Value& v) { return v.is_number(); });
    };
    if (!numbers(a) || !numbers(b) || page_number(upper, -1) != page_number(lower, -1)) return false;
    auto at = [](const Value* c, std::size_t i) { return (*c)[i].get<double>(); };  // left, right, bottom, top
    const double overlap = std::min(at(a, 1), at(b, 1)) - std::max(at(a, 0), at(b, 0));
    const double narrower = std::min(at(a, 1) - at(a, 0), at(b, 1) - at(b, 0));
    return at(b, 3) >= at(a, 2) && overlap > narrower / 2;
}

// A title the layout set in two boxes ("Parallel pages with notes called on the right" / "page
// but printed on the left page"): each line as a title of its own replaced the one before, so
// the second line alone labelled the chunks. The lines of one title are one title.
void join_title_lines(std::vector<Element>& elements) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (kept > 0 && elements[i].structure == element::TITLE && elements[kept - 1].structure == element::TITLE &&
            continues_below(elements[kept - 1], elements[i])) {
            elements[kept - 1].text += " " + elements[i].text;
            continue;
        }
        if (kept != i) elements[kept] = std::move(elements[i]);
        ++kept;
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
}

}  // namespace

Value PDFParser::parse(const Value& loaded_elements, const Kwargs& kwargs) {
    return Element::to_list_dict(parse_elements(Element::from_list_dict(loaded_elements), kwargs));
}

std::vector<Element> PDFParser::parse_elements(std::vector<Element> elements, const Kwargs& kwargs) {
    double tolerance = tolerance_option(kwargs);
    _define_structure_based_on_metadatas(elements, tolerance);
    _define_structure_based_on_metadata_role(elements);
    return elements;
}

void PDFParser::_define_structure_based_on_metadatas(std::vector<Element>& elements, double header_footer_tolerance) {
    const Value outline = take_outline(elements);
    std::vector<int> named_level;
    if (outline.is_array() && !outline.empty()) named_level = _define_structure_based_on_outline(elements, outline);
    std::vector<char> was_uncategorized(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) was_uncategorized[i] = is_uncategorized(elements[i]) ? 1 : 0;
    // An outline that names none of the text (its titles are not the page's words) decides nothing.
    if (std::none_of(named_level.begin(), named_level.end(), [](int level) { return level > 0; })) named_level.clear();

    _set_null_style_elements_as_paragraph(elements);
    YCoordinateFrequency y_coordinate_page_frequency = _get_y_coordinate_page_frequency(elements);
    FontStyleFrequency font_style_frequency = _get_font_style_frequency(elements);
    if (font_style_frequency.empty()) {
        // No usable font data: what is still uncategorized has font keys of the wrong kind and
        // ends as a paragraph, as it would at the final assignment.
        for (auto& e : elements)
            if (is_uncategorized(e)) e.structure = element::PARAGRAPH;
        return;
    }

    _define_element_structure_for_header_footer(elements, y_coordinate_page_frequency, header_footer_tolerance);

    // The body text's style: the largest total, the first inserted among equals.
    const auto* paragraph = &*font_style_frequency.begin();
    for (const auto& entry : font_style_frequency)
        if (entry.second > paragraph->second) paragraph = &entry;
    const FontStyle paragraph_font_style = paragraph->first;

    _define_element_structure_for_footnote(elements, paragraph_font_style);
    FontStyleStructureMap categories = _define_font_style_structure_category(elements, paragraph_font_style);

    for (auto& e : elements) {
        if (!is_uncategorized(e)) continue;
        auto style = font_style(e);
        const std::string* structure = style ? categories.find(*style) : nullptr;
        // A text that cannot label a section stays a paragraph in a heading's style.
        if (structure && *structure != element::PARAGRAPH && !pdf_heading_text::can_label_heading(e.text))
            structure = nullptr;
        e.structure = structure ? *structure : std::string(element::PARAGRAPH);
    }
    if (!named_level.empty()) {
        place_unnamed_headings(elements, named_level, was_uncategorized);
        return;
    }
    leave_title_page_headings(elements, was_uncategorized);
    join_title_lines(elements);
}

void PDFParser::_set_null_style_elements_as_paragraph(std::vector<Element>& elements) {
    for (auto& e : elements) {
        if (!is_uncategorized(e)) continue;
        const Value* family = e.metadata.find("font_family");
        const Value* size = e.metadata.find("font_size");
        bool no_family = family == nullptr || family->is_null();
        bool no_size = size == nullptr || size->is_null();
        if (no_family && no_size) e.structure = element::PARAGRAPH;
    }
}

YCoordinateFrequency PDFParser::_get_y_coordinate_page_frequency(const std::vector<Element>& elements) {
    YCoordinateFrequency frequency;
    std::vector<YCoordinate> run;
    std::unordered_set<YCoordinate, YCoordinateHash> in_run;
    auto close_run = [&] {
        for (const auto& y : run) ++frequency[y];
        run.clear();
        in_run.clear();
    };
    double current_page = 0;
    for (const auto& e : elements) {
        double page = page_number(e, -1);
        if (page != current_page) {
            close_run();
            current_page = page;
        }
        auto y = y_coordinate(e);
        if (y && in_run.insert(*y).second) run.push_back(*y);
    }
    close_run();
    return frequency;
}

FontStyleFrequency PDFParser::_get_font_style_frequency(const std::vector<Element>& loaded_elements) {
    FontStyleFrequency frequency;
    for (const auto& e : loaded_elements) {
        if (!is_uncategorized(e)) continue;
        auto style = font_style(e);
        if (!style) continue;
        frequency[*style] += static_cast<std::int64_t>(text::length(e.text));
    }
    return frequency;
}

YCoordinateFrequency PDFParser::_get_frequency_with_tolerance(const YCoordinateFrequency& element_y_coordinate_frequency,
                                                              double header_footer_tolerance) {
    const auto& entries = element_y_coordinate_frequency.entries();
    if (!(header_footer_tolerance >= 0) || entries.empty()) return element_y_coordinate_frequency;
    if (header_footer_tolerance == 0) return element_y_coordinate_frequency;

    // Each position's merged count is the sum over the positions inside the square of side
    // 2 * tolerance around it (itself included). Sweeping the positions by bottom while a
    // Fenwick tree over the ranks of their tops holds those seen so far answers every square as
    // the difference of two prefix queries: O(n log n) instead of comparing every pair.
    const std::size_t n = entries.size();
    std::vector<std::size_t> by_bottom(n);
    std::iota(by_bottom.begin(), by_bottom.end(), 0);
    std::sort(by_bottom.begin(), by_bottom.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].first.bottom < entries[b].first.bottom; });
    std::vector<double> bottoms(n);
    for (std::size_t i = 0; i < n; ++i) bottoms[i] = entries[by_bottom[i]].first.bottom;

    std::vector<double> tops(n);
    for (std::size_t i = 0; i < n; ++i) tops[i] = entries[i].first.top;
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    auto top_rank = [&](double top) {
        return static_cast<std::size_t>(std::lower_bound(tops.begin(), tops.end(), top) - tops.begin());
    };

    // For every position: the prefix of the bottom order where its square starts and ends, and
    // the range of top ranks it covers.
    struct Query {
        std::size_t prefix;
        std::size_t entry;
        int sign;
    };
    std::vector<Query> queries;
    queries.reserve(2 * n);
    std::vector<std::pair<std::size_t, std::size_t>> top_ranges(n);
    for (std::size_t i = 0; i < n; ++i) {
        const YCoordinate& y = entries[i].first;
        auto [first, last] = window(bottoms, y.bottom, header_footer_tolerance);
        top_ranges[i] = window(tops, y.top, header_footer_tolerance);
        queries.push_back({first, i, -1});
        queries.push_back({last, i, +1});
    }
    std::sort(queries.begin(), queries.end(), [](const Query& a, const Query& b) { return a.prefix < b.prefix; });

    std::vector<std::int64_t> sums(n, 0);
    FenwickTree tree(tops.size());
    std::size_t added = 0;
    for (const Query& query : queries) {
        for (; added < query.prefix; ++added) {
            const auto& entry = entries[by_bottom[added]];
            tree.add(top_rank(entry.first.top), entry.second);
        }
        auto [first, last] = top_ranges[query.entry];
        sums[query.entry] += query.sign * (tree.prefix(last) - tree.prefix(first));
    }

    YCoordinateFrequency merged;
    for (std::size_t i = 0; i < n; ++i) merged[entries[i].first] = sums[i];
    return merged;
}

void PDFParser::_define_element_structure_for_header_footer(std::vector<Element>& elements,
                                                            const YCoordinateFrequency& element_y_coordinate_frequency,
                                                            double header_footer_tolerance) {
    if (elements.empty()) return;
    double total_page = page_number(elements.back(), 1);
    double min_header_footer_frequency = std::max(2.0, std::ceil(total_page / 2));
    YCoordinateFrequency merged = _get_frequency_with_tolerance(element_y_coordinate_frequency, header_footer_tolerance);
    const RunningTexts running = running_texts(elements, header_footer_tolerance);

    for (auto& e : elements) {
        if (!is_uncategorized(e)) continue;
        auto y = y_coordinate(e);
        if (!y) continue;
        const std::int64_t* count = merged.find(*y);
        if (count == nullptr || static_cast<double>(*count) < min_header_footer_frequency) continue;
        // A recurring place alone is not enough: a heading or a slide title that opens every page
        // at the same place changes from page to page, a running head does not.
        auto repeats = [&](Band band) {
            return pdf_heading_text::is_number_or_date(e.text) ||
                   static_cast<double>(running.pages(band, e.text, *y)) >= min_header_footer_frequency;
        };
        if (y->bottom < HEADER_THRESHOLD_POSITION) {
            if (repeats(Band::top)) e.structure = element::HEADER;
            continue;
        }
        // Each element's own page height: pages of one document can differ, and without a
        // height there is no bottom edge to measure from.
        auto page_height = layout_height(e);
        if (page_height && y->top > *page_height - FOOTER_THRESHOLD_POSITION && repeats(Band::bottom))
            e.structure = element::FOOTER;
    }
    mark_running_numbers_and_dates(elements, merged, min_header_footer_frequency);
}

bool PDFParser::_is_element_footnote_candidate(const Element& element, const FontStyle& paragraph_font_style) {
    auto y = y_coordinate(element);
    auto style = font_style(element);
    auto page_height = layout_height(element);
    if (!y || !style || !page_height) return false;
    if (is_bold(*style)) return false;
    if (style->size < paragraph_font_style.size) return y->top > *page_height * FOOTNOTE_POSITION_RATIO;
    return false;
}

bool PDFParser::_is_element_footnote(const Element& footnote_candidates, const ElementRefs& uncategorized_elements) {
    auto candidate = y_coordinate(footnote_candidates);
    if (!candidate) return true;
    for (const Element& other : uncategorized_elements) {
        auto y = y_coordinate(other);
        if (y && y->bottom > candidate->top) return false;
    }
    return true;
}

void PDFParser::_define_element_structure_for_footnote(std::vector<Element>& elements,
                                                       const FontStyle& paragraph_font_style) {
    std::unordered_map<double, ElementRefs> uncategorized_elements_by_page;
    ElementRefs current;
    double current_page = 1;
    // A page met again later (its elements interleaved with another page's) keeps what it had.
    auto store = [&] {
        auto& list = uncategorized_elements_by_page[current_page];
        list.insert(list.end(), current.begin(), current.end());
        current.clear();
    };
    // The candidate test once per uncategorized element, and per font style the characters of
    // its candidates and of its other uncategorized text: a style that carries at least as much
    // text elsewhere in the document is body text (a code listing that happens to end a page), not
    // a footnote style.
    std::vector<char> candidate(elements.size(), 0);
    std::unordered_map<FontStyle, std::pair<std::int64_t, std::int64_t>, FontStyleHash> style_chars;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (!is_uncategorized(e)) continue;
        candidate[i] = _is_element_footnote_candidate(e, paragraph_font_style) ? 1 : 0;
        if (auto style = font_style(e)) {
            auto& [in_candidates, elsewhere] = style_chars[*style];
            (candidate[i] ? in_candidates : elsewhere) += static_cast<std::int64_t>(text::length(e.text));
        }
    }
    auto is_body_style = [&](const Element& e) {
        auto style = font_style(e);
        if (!style) return false;
        const auto& [in_candidates, elsewhere] = style_chars.at(*style);
        return elsewhere >= in_candidates;
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        double page = page_number(e, -1);
        if (page != current_page) {
            store();
            current_page = page;
        }
        if (!is_uncategorized(e)) continue;
        if (candidate[i] && !is_body_style(e)) e.structure = element::FOOTNOTE;
        else current.push_back(e);
    }
    store();

    const ElementRefs none;
    for (auto& e : elements) {
        if (e.structure != element::FOOTNOTE) continue;
        auto it = uncategorized_elements_by_page.find(page_number(e, -1));
        const ElementRefs& page_elements = it == uncategorized_elements_by_page.end() ? none : it->second;
        if (!_is_element_footnote(e, page_elements)) e.structure = element::UNCATEGORIZED_TEXT;
    }
}

FontStyleStructureMap PDFParser::_define_font_style_structure_category(const std::vector<Element>& elements,
                                                                      const FontStyle& paragraph_font_style) {
    // Per style, the characters of its texts that can label a section and of its paragraphs (texts
    // too long to be one). A style that carries more text in paragraphs than in such texts is
    // body text: the prose of a manual whose code listings, in a smaller font, hold the most
    // characters.
    std::unordered_map<FontStyle, std::pair<std::int64_t, std::int64_t>, FontStyleHash> label_chars;
    std::vector<char> can_label(elements.size(), 0);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (!is_uncategorized(e)) continue;
        auto style = font_style(e);
        if (!style) continue;
        can_label[i] = pdf_heading_text::can_label_heading(e.text) ? 1 : 0;
        auto& [labels, paragraphs] = label_chars[*style];
        const auto length = static_cast<std::int64_t>(text::length(e.text));
        if (can_label[i]) labels += length;
        else if (length > static_cast<std::int64_t>(pdf_heading_text::MAX_HEADING_CHARS)) paragraphs += length;
    }

    FontStyleStructureMap categories;
    std::size_t heading_index = 0;
    const double p = paragraph_font_style.size;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (!is_uncategorized(e)) continue;
        auto style = font_style(e);
        if (!style || categories.contains(*style)) continue;
        // A page number, a date or a contents line in a style does not decide its category: the
        // style's first text that can label a section does.
        if (!can_label[i]) continue;
        const auto& [labels, paragraphs] = label_chars.at(*style);
        bool is_title_or_heading_candidate =
            (style->size > p || (is_bold(*style) && style->size >= p - 2)) && paragraphs <= labels;
        bool is_within_max_heading_level_limit = heading_index <= element::HEADING.size() - 1;
        if (is_title_or_heading_candidate && is_within_max_heading_level_limit) {
            categories[*style] = std::string(heading_index == 0 ? element::TITLE : element::HEADING[heading_index]);
            ++heading_index;
        } else {
            categories[*style] = std::string(element::PARAGRAPH);
        }
    }
    return categories;
}

std::vector<int> PDFParser::_define_structure_based_on_outline(std::vector<Element>& elements, const Value& outline) {
    return PdfOutlineHeadings(outline).name(elements);
}

void PDFParser::_define_structure_based_on_metadata_role(std::vector<Element>& elements) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRoleToStructure = {{
        {"title", element::TITLE},
        {"sectionHeading", element::HEADING[1]},
        {"footnote", element::FOOTNOTE},
        {"pageHeader", element::HEADER},
        {"pageFooter", element::FOOTER},
        {"pageNumber", element::FOOTER},
    }};
    for (auto& e : elements) {
        const Value* role = e.metadata.find("role");
        if (role == nullptr || !role->is_string()) continue;
        const auto& name = role->get_ref<const std::string&>();
        for (const auto& [key, structure] : kRoleToStructure)
            if (key == name) e.structure = structure;
    }
}

}  // namespace zanth_tessel::parser
