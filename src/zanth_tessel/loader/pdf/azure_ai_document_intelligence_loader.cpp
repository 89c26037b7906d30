/*
 * Turns a PDF's layout analysis, fetched through the raw loader or handed in by the caller, into
 * one ordered list of element dictionaries. Paragraphs, tables and figures are extracted
 * separately from the same raw result, and their page numbers, coordinates and paragraph indexes
 * go into metadata, which both merges then compare. Tables first take the place of the paragraphs
 * they cover; figures are slotted in last, because their position is judged against the text and
 * tables that remain. Malformed input throws, while a table that raises TableTooLargeError is
 * skipped with a warning.
 */
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_loader.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "formats/frame/frame.hpp"
#include "formats/frame/markdown.hpp"
#include "formats/frame/span_grid.hpp"
#include "formats/pdf/page_renderer.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/math.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {
namespace {

namespace element = model::element;

// The result is the service's (or the caller's): a missing key or index fails the load with the
// error a lookup gives, and nothing is trusted to stay inside its grid or document.
const Value& at(const Value& node, const char* key) {
    if (!node.is_object()) throw TypeError("expected a mapping holding '" + std::string(key) + "'");
    auto it = node.find(key);
    if (it == node.end()) throw KeyError(std::string("'") + key + "'");
    return *it;
}

const Value& at(const Value& list, std::size_t index) {
    if (!list.is_array()) throw TypeError("expected a list");
    if (index >= list.size()) throw IndexError("list index out of range");
    return list[index];
}

// A missing key and a node that is not an object both read as an empty list, so a result without
// tables or figures yields none; a key that is present but null or of another type throws. The
// static empty list keeps the returned reference valid after the call.
const Value& array_or_empty(const Value& node, const char* key) {
    static const Value empty = Value::array();
    if (!node.is_object() || !node.contains(key)) return empty;
    const Value& v = node[key];
    if (!v.is_array()) throw TypeError("'" + std::string(key) + "' must be a list");
    return v;
}

std::int64_t integer(const Value& v, const char* what) {
    if (!v.is_number_integer()) throw TypeError(std::string(what) + " must be an integer");
    return v.get<std::int64_t>();
}

double number(const Value& v) {
    if (!v.is_number()) throw TypeError("polygon values must be numbers");
    return v.get<double>();
}

// A caption is optional: if it is absent or not an object, or has no `content`, the element gets
// null and the load goes on.
Value caption_of(const Value& node) {
    if (!node.is_object() || !node.contains("caption") || !node["caption"].is_object()) return nullptr;
    return node["caption"].value("content", Value(nullptr));
}

// An element with several regions is placed by the first one alone; callers keep the whole list in
// `bounding_regions`. An empty list throws IndexError.
const Value& first_region(const Value& node) { return at(at(node, "boundingRegions"), std::size_t{0}); }

// The lower bound matters to _extract_figures, which subtracts 1 to get a page index and would
// otherwise pass a negative one.
Value page_number_of(const Value& region) {
    const Value& page = at(region, "pageNumber");
    if (integer(page, "pageNumber") < 1) throw ValueError("pageNumber must be 1 or more, not " + page.dump());
    return page;
}

model::ElementMetadata with_keys(const model::ElementMetadata& base, Value keys) {
    model::ElementMetadata metadata = base;
    for (auto& [k, v] : keys.items()) metadata.set(k, std::move(v));
    return metadata;
}

// Reads the index from the last paragraph reference in the figure's `elements`, in list order and
// not by size: ["/paragraphs/7", "/tables/0", "/paragraphs/9"] gives 9. References to other kinds
// are passed over, and -1 means that none named a paragraph.
std::int64_t last_paragraph_index(const Value& figure) {
    std::int64_t index = -1;
    for (const Value& ref : array_or_empty(figure, "elements")) {
        if (!ref.is_string()) continue;
        const std::string& text = ref.get_ref<const std::string&>();
        if (text.rfind("/paragraphs/", 0) != 0) continue;
        std::string tail = text.substr(text.rfind('/') + 1);
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
        // The whole tail must parse: from_chars stops at the first character it cannot use, so
        // "12a" is caught by the pointer check and not read as 12.
        if (ec != std::errc() || ptr != tail.data() + tail.size() || tail.empty())
            throw ValueError("invalid literal for int() with base 10: '" + tail + "'");
        index = value;
    }
    return index;
}

std::int64_t metadata_int(const model::Element& e, const char* key) {
    const Value* v = e.metadata.find(key);
    return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : -1;
}

}  // namespace

AzureAIDocumentIntelligenceLoader::AzureAIDocumentIntelligenceLoader(std::string endpoint, std::string key,
                                                                     azure_docintel::ClientOptions options)
    : endpoint_(std::move(endpoint)), key_(std::move(key)), options_(std::move(options)) {}

zanth_tessel::logging::Logger& AzureAIDocumentIntelligenceLoader::logger() const {
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

Value AzureAIDocumentIntelligenceLoader::settings() const { return {{"endpoint", endpoint_}}; }

Value AzureAIDocumentIntelligenceLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    validate_file_extension(source, std::string_view("PDF"), "Azure AI Document Intelligence Loader");
    // A stored result is read where the caller keeps it, never copied.
    const Value* given = kwargs.find("raw_output");
    Value fetched;
    if (given == nullptr || given->is_null() || (given->is_object() && given->empty())) {
        logger().info("Loading document using Azure AI Document Intelligence Raw Loader.");
        AzureAIDocumentIntelligenceRawLoader raw(endpoint_, key_, options_);
        // The caller's kwargs are not passed on, so a `model_id` or `features` given to this
        // loader does not change the request.
        fetched = raw.load(source, nullptr, {{"model_id", "prebuilt-layout"}, {"features", Value::array()}});
        logger().info("Raw output loaded successfully.");
        given = &fetched;
    }
    const Value& raw_output = *given;
    if (!raw_output.is_object()) throw TypeError("raw_output must be a mapping");
    ElementMetadata metadata = create_base_element_metadata(metadata_source(source, kwargs),
                                                            std::string(model::element_metadata::PDF));
    std::vector<Element> paragraphs = _extract_paragraphs(raw_output, metadata);
    logger().info("Extracted %d paragraphs from the document.", static_cast<int>(paragraphs.size()));
    std::vector<Element> tables = _extract_tables(raw_output, metadata);
    logger().info("Extracted %d tables from the document.", static_cast<int>(tables.size()));
    std::vector<Element> figures = _extract_figures(source, raw_output, metadata);
    logger().info("Extracted %d figures from the document.", static_cast<int>(figures.size()));

    // A table inside which no paragraph falls (or whose paragraphs an earlier table took) has no
    // place in the reading order and is left out; the shared merge would insert it instead.
    Value threshold_value = kwargs.get("is_object_inside_box_threshold", 1);
    // A threshold that is not a number counts as 1 here, but the merge below receives the same
    // kwargs and throws TypeError for it.
    const double threshold = threshold_value.is_number() ? threshold_value.get<double>() : 1;
    std::vector<bool> placed(tables.size(), false);
    std::map<std::int64_t, std::vector<std::size_t>> tables_by_page;
    // Tables are grouped by page, in list order, so a paragraph is tested only against tables of
    // its own page; coordinates of different pages are not comparable.
    for (std::size_t t = 0; t < tables.size(); ++t) tables_by_page[metadata_int(tables[t], "page_number")].push_back(t);
    for (const Element& paragraph : paragraphs) {
        auto page = tables_by_page.find(metadata_int(paragraph, "page_number"));
        if (page == tables_by_page.end()) continue;
        for (std::size_t t : page->second) {
            if (!pdf_loader_utils::is_object_inside_box(paragraph.metadata.at("coordinates"),
                                                        tables[t].metadata.at("coordinates"), threshold))
                continue;
            // Only the first covering table is marked, matching the merge, which lets a text
            // element bring in just the first table that covers it. If a paragraph lies inside
            // tables 0 and 1, table 0 is placed, and table 1 stays out unless another paragraph
            // falls to it.
            placed[t] = true;
            break;
        }
    }
    std::vector<Element> kept_tables;
    for (std::size_t t = 0; t < tables.size(); ++t)
        if (placed[t]) kept_tables.push_back(std::move(tables[t]));
    // The merge puts each table where the first paragraph that fell to it stood and drops the
    // other paragraphs under it. It takes kept_tables by reference and may change them, and it
    // consumes the paragraphs.
    std::vector<Element> textual =
        pdf_loader_utils::merge_loaded_elements_by_coordinates(kept_tables, std::move(paragraphs), kwargs);
    logger().info("Combined elements from paragraphs and tables: %d elements.", static_cast<int>(textual.size()));
    std::vector<Element> merged = _merge_figures_with_textual_elements(std::move(textual), std::move(figures));
    logger().info("Combined elements from paragraphs, tables, and figures: %d elements.",
                  static_cast<int>(merged.size()));
    return Element::to_list_dict(std::move(merged));
}

std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_paragraphs(
    const Value& raw_output, const ElementMetadata& element_metadata) {
    std::vector<Element> out;
    const Value& paragraphs = array_or_empty(raw_output, "paragraphs");
    out.reserve(paragraphs.size());
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Value& paragraph = paragraphs[i];
        const Value& content = at(paragraph, "content");
        if (!content.is_string()) throw TypeError("paragraph content must be a string");
        const Value& region = first_region(paragraph);
        // Each key is set once on the element's own copy of the base metadata.
        ElementMetadata metadata = element_metadata;
        metadata.set("page_number", page_number_of(region));
        metadata.set("coordinates", _polygon_to_coordinates(at(region, "polygon")));
        const auto role = paragraph.find("role");
        metadata.set("role", role != paragraph.end() ? *role : Value(nullptr));
        // The position in the raw list, not in the output, since a figure's "/paragraphs/N"
        // references count that way; it still holds after paragraphs under tables are dropped.
        metadata.set("paragraph_index", i);
        // first_region has thrown by now if this key is missing, so the unchecked lookup must stay
        // after it.
        metadata.set("bounding_regions", paragraph["boundingRegions"]);
        out.emplace_back(content.get<std::string>(), std::move(metadata), std::string(element::UNCATEGORIZED_TEXT));
    }
    return out;
}

Value AzureAIDocumentIntelligenceLoader::_polygon_to_coordinates(const Value& polygon) {
    Rect r = _polygon_to_rect(polygon);
    return Value::array({py::round(r.x0), py::round(r.x1), py::round(r.y1), py::round(r.y0)});
}

// Reads eight numbers as x, y pairs running top-left, top-right, bottom-right, bottom-left, and
// takes the outer value on each side so that a slightly tilted box is enclosed. With 72 points per
// inch, [1, 1, 3, 1, 3, 2, 1, 2] gives x0 72, y0 72, x1 216, y1 144. Fewer than eight values throw
// IndexError, and further ones are ignored.
AzureAIDocumentIntelligenceLoader::Rect AzureAIDocumentIntelligenceLoader::_polygon_to_rect(const Value& polygon) {
    double p[8];
    for (std::size_t i = 0; i < 8; ++i) p[i] = number(at(polygon, i)) * inch_to_point();
    return {std::min(p[0], p[6]), std::min(p[1], p[3]), std::max(p[2], p[4]), std::max(p[5], p[7])};
}

namespace {

// The table's cells laid out on its grid, spans expanded. TableTooLargeError when the spans or
// their copies of text pass the grid's bounds.
std::vector<std::vector<std::string>> table_grid(const Value& table) {
    constexpr std::size_t max_cells = AzureAIDocumentIntelligenceLoader::MAX_TABLE_CELLS;
    const std::int64_t rows = integer(at(table, "rowCount"), "rowCount");
    std::int64_t columns = rows > 0 ? integer(at(table, "columnCount"), "columnCount") : 0;
    if (rows < 0 || columns < 0) throw ValueError("a table's rowCount and columnCount must not be negative");
    const auto row_count = static_cast<std::size_t>(rows), column_count = static_cast<std::size_t>(columns);
    // Checked before the grid is built, so a huge count is refused before a grid is made for it:
    // 3000 by 2000 is 6,000,000 cells and over the bound. This ValueError is not caught by
    // _extract_tables and ends the load, unlike TableTooLargeError.
    if (!frame::SpanGrid::fits(row_count, column_count, max_cells))
        throw ValueError("a table of " + std::to_string(rows) + " by " + std::to_string(columns) +
                         " cells is over the bound of " + std::to_string(max_cells) + " cells");
    frame::SpanGrid slots(row_count, column_count, frame::SpanGrid::Edge::refuse, max_cells);
    std::vector<std::string> texts;
    for (const Value& cell : at(table, "cells")) {
        const std::int64_t row = integer(at(cell, "rowIndex"), "rowIndex");
        const std::int64_t row_span = cell.contains("rowSpan") ? integer(cell["rowSpan"], "rowSpan") : 1;
        const std::int64_t column = integer(at(cell, "columnIndex"), "columnIndex");
        const std::int64_t column_span = cell.contains("columnSpan") ? integer(cell["columnSpan"], "columnSpan") : 1;
        // A cell with a zero or negative span covers no slot; it is skipped before its content is
        // read, so it adds nothing to `texts`.
        if (row_span <= 0 || column_span <= 0) continue;
        // The slots name the text read next: a cell past the grid is refused before its content is read.
        if (!slots.place(row, column, row_span, column_span, texts.size()))
            throw IndexError("list index out of range: a cell at row " + std::to_string(row) + ", column " +
                             std::to_string(column) + " reaches past its table's grid");
        const Value& content = at(cell, "content");
        if (!content.is_string()) throw TypeError("cell content must be a string");
        // Pushed only for placed cells, in step with the texts.size() given to place(): the third
        // placed cell is number 2 in both.
        texts.push_back(content.get<std::string>());
    }
    return slots.bounded_text_rows(texts);
}

}  // namespace

std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_tables(const Value& raw_output,
                                                                              const ElementMetadata& element_metadata) {
    std::vector<Element> out;
    frame::RenderBudget budget(element_metadata.source());
    for (const Value& table : array_or_empty(raw_output, "tables")) {
        std::vector<std::vector<std::string>> grid;
        try {
            grid = table_grid(table);
        } catch (const frame::TableTooLargeError& e) {
            logger().warning("Skipping a table: %s", e.what());  // it fails alone
            continue;
        }
        // A missing region, page number or polygon throws and fails the whole load; only the two
        // TableTooLargeError handlers skip a single table.
        const Value& region = first_region(table);
        Value raw_table = Value::array();
        for (const auto& r : grid) raw_table.push_back(Value(r));
        Value keys = {{"page_number", page_number_of(region)},
                      {"coordinates", _polygon_to_coordinates(at(region, "polygon"))},
                      {"bounding_regions", table["boundingRegions"]},
                      {"raw_table", std::move(raw_table)},
                      {"caption", caption_of(table)}};
        std::string markdown;
        try {
            markdown = frame::to_markdown(frame::Frame::from_rows(grid), {.index = true, .budget = &budget});
        } catch (const frame::TableTooLargeError& e) {
            logger().warning("Skipping a table: %s", e.what());  // it fails alone
            continue;
        }
        out.emplace_back(std::move(markdown), with_keys(element_metadata, std::move(keys)), std::string(element::TABLE));
    }
    return out;
}

std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_extract_figures(const std::string& source,
                                                                               const Value& raw_output,
                                                                               const ElementMetadata& element_metadata) {
    const Value& figures = array_or_empty(raw_output, "figures");
    std::vector<Element> out;
    if (figures.empty()) return out;
    formats::pdf::PageRenderer renderer(source);
    for (const Value& figure : figures) {
        const Value& region = first_region(figure);
        const Value page = page_number_of(region);
        Rect rect = _polygon_to_rect(at(region, "polygon"));
        // Page numbers start at 1 and the renderer is given an index from 0: page 1 becomes 0. The
        // clamp comes before the cast, so a page number such as 5,000,000,000 becomes 2147483647
        // and does not wrap into some other page.
        std::string png = renderer.render_png(static_cast<int>(std::min<std::int64_t>(page.get<std::int64_t>() - 1, INT32_MAX)),
                                              {rect.x0, rect.y0, rect.x1, rect.y1});
        model::Media media(model::MediaType::IMAGE, digest::base64_encode(png), model::MediaContentType::BASE64);
        std::string id = media.media_id();
        Value keys = {{"page_number", page},
                      {"coordinates", _polygon_to_coordinates(region["polygon"])},
                      {"media", Value::array({media.to_dict()})},
                      {"last_paragraph_index", last_paragraph_index(figure)},
                      {"bounding_regions", figure["boundingRegions"]},
                      {"caption", caption_of(figure)}};
        // The text is only the media id in brackets; the picture travels in the `media` metadata.
        out.emplace_back("[" + id + "]", with_keys(element_metadata, std::move(keys)), std::string(element::IMAGE));
    }
    return out;
}

bool AzureAIDocumentIntelligenceLoader::_is_figure_before_textual_element(const Element& figure,
                                                                          const Element& textual_element) {
    const Value& figure_page = figure.metadata.at("page_number");
    const Value& text_page = textual_element.metadata.at("page_number");
    if (figure_page != text_page) return figure_page.get<double>() < text_page.get<double>();
    const std::int64_t figure_index = metadata_int(figure, "last_paragraph_index");
    const std::int64_t text_index = metadata_int(textual_element, "paragraph_index");
    // A figure whose last paragraph is 4 goes before paragraph 5 but not before paragraph 4, so it
    // follows the text it refers to. Tables get no paragraph_index from _extract_tables, so
    // against a table the comparison falls through to coordinates.
    if (figure_index != -1 && text_index != -1) return figure_index < text_index;
    const double figure_bottom = at(figure.metadata.at("coordinates"), std::size_t{2}).get<double>();
    const double text_top = at(textual_element.metadata.at("coordinates"), std::size_t{3}).get<double>();
    // Strictly above: a figure with bottom 300 goes before an element with top 320, but not before
    // one with top 300 or one it overlaps vertically.
    return figure_bottom < text_top;
}

// A single forward pass: `next` does not go back, so figures keep their given order and each
// textual element is moved once. This relies on both lists being in document order; a figure for
// page 1 listed after one for page 3 would still end up behind it.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::_merge_figures_with_textual_elements(
    std::vector<Element> textual_elements, std::vector<Element> figures) {
    std::vector<Element> result;
    result.reserve(textual_elements.size() + figures.size());
    std::size_t next = 0;
    for (Element& figure : figures) {
        while (next < textual_elements.size() && !_is_figure_before_textual_element(figure, textual_elements[next]))
            result.push_back(std::move(textual_elements[next++]));
        result.push_back(std::move(figure));
    }
    // Takes what follows the last figure, or the whole list when there are no figures.
    for (; next < textual_elements.size(); ++next) result.push_back(std::move(textual_elements[next]));
    return result;
}

}  // namespace zanth_tessel::loader
