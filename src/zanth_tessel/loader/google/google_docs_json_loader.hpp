#pragma once
// GoogleDocsJSONLoader: a Google Docs API document saved as JSON (single-body or with tabs and
// child tabs) into element dictionaries: header, body and footer paragraphs with their named
// styles and list bullets, inline links, chips and footnotes, pictures fetched from their content
// addresses, and tables with merged cells. Only the pictures touch the network.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/frame/span_grid.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::net {
class HttpClient;
}

namespace zanth_tessel::loader {

namespace google_docs_json_loader {
inline constexpr std::string_view LOGGER_NAME = "zanth_tessel.loader.google.google_docs_json_loader";
inline constexpr double REQUEST_TIMEOUT_SECONDS = 30;
inline constexpr std::string_view DEFAULT_NAMED_STYLE = "NORMAL_TEXT";
inline constexpr std::string_view SECTION_VARIANT_DEFAULT = "default";
inline constexpr std::string_view SECTION_VARIANT_FIRST_PAGE = "first_page";
inline constexpr std::string_view SECTION_VARIANT_EVEN_PAGE = "even_page";
inline constexpr std::string_view PLACEHOLDER_EQUATION = "[EQUATION]";
// The spreadsheet path of a linked chart; the host before it is a loader setting.
inline constexpr std::string_view SHEETS_CHART_PATH = "/spreadsheets/d/{spreadsheet_id}";
inline constexpr std::string_view DEFAULT_SHEETS_BASE_URL = "https://docs.google.com";
inline constexpr std::array<std::string_view, 3> UNORDERED_GLYPH_TYPES = {"", "GLYPH_TYPE_UNSPECIFIED", "NONE"};
// Tabs, tables of contents and nested tables deeper than this are refused (ValueError).
inline constexpr int MAX_NESTING = 100;
// A picture body larger than this is a failed request.
inline constexpr std::size_t MAX_IMAGE_BYTES = 50u << 20;
// Bounds on what tables may expand to, in one table and in all the tables of one document: grid
// positions, and text with merged cells repeated at every position they cover (the defaults of
// Options).
inline constexpr std::size_t MAX_TABLE_POSITIONS = 4'000'000;
inline constexpr std::size_t MAX_DOCUMENT_TABLE_POSITIONS = 8'000'000;
inline constexpr std::size_t MAX_TABLE_TEXT_BYTES = 256u << 20;
inline constexpr std::size_t MAX_DOCUMENT_TABLE_TEXT_BYTES = 256u << 20;
}  // namespace google_docs_json_loader

class GoogleDocsJSONLoader : public BaseLoader {
public:
    // Fetches one picture: the body bytes of a GET of `url`, or a net error (TransportError,
    // TimeoutException, HTTPStatusError) or ValueError for an address that is not http(s).
    using ImageFetcher = std::function<std::string(const std::string& url)>;

    struct Options {
        // Scheme and host of the spreadsheet application that linked charts point to.
        std::string sheets_base_url = std::string(google_docs_json_loader::DEFAULT_SHEETS_BASE_URL);
        // Replaces the HTTP fetch of pictures (tests, hosts with their own transport).
        ImageFetcher fetch_image;
        // Grid positions, and text with merged cells repeated at every position they cover, that
        // a table and all the tables of a document together (nested ones included) may hold;
        // more is a ValueError.
        std::size_t max_table_positions = google_docs_json_loader::MAX_TABLE_POSITIONS;
        std::size_t max_document_table_positions = google_docs_json_loader::MAX_DOCUMENT_TABLE_POSITIONS;
        std::size_t max_table_text_bytes = google_docs_json_loader::MAX_TABLE_TEXT_BYTES;
        std::size_t max_document_table_text_bytes = google_docs_json_loader::MAX_DOCUMENT_TABLE_TEXT_BYTES;
    };

    GoogleDocsJSONLoader();
    explicit GoogleDocsJSONLoader(Options options);
    ~GoogleDocsJSONLoader() override;

    // Reads the JSON document at `source` (extension "json") and returns `loaded_elements`
    // followed by the document's elements. Option: `original_source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    Value settings() const override;

protected:
    using Element = model::Element;
    using ElementMetadata = model::ElementMetadata;
    using ListCounters = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;
    using Grid = std::vector<std::vector<std::string>>;
    // A table being built: each position of `grid` and of the row-span carry (the positions still
    // pending from a cell spanning rows above, taken where a later row lists a cell) names an
    // index into `texts`, so a merged region holds its anchor's text once however many positions
    // it covers. Both are cut at the table's edges.
    struct TableCells {
        TableCells(std::size_t n_rows, std::size_t n_cols, std::size_t max_positions)
            : grid(n_rows, n_cols, frame::SpanGrid::Edge::clip, max_positions),
              carry(n_rows, n_cols, frame::SpanGrid::Edge::clip, max_positions) {}
        std::vector<std::string> texts;
        frame::SpanGrid grid, carry;
    };

    // What the tables of the whole document (all tabs) have cost so far, and their Markdown.
    struct TableTotals {
        std::size_t positions = 0;
        std::size_t text_bytes = 0;
        frame::RenderBudget rendering{std::string()};
    };
    // The document scope's maps and list counters, passed together down the walk, the document's
    // table totals, and how deep the walk has nested (tables of contents, nested tables).
    struct Scope {
        const Value& inline_objects;
        const Value& positioned_objects;
        const Value& footnotes;
        const Value& lists;
        ListCounters& list_counters;
        TableTotals& document_tables;
        int depth = 0;
    };
    // What an embedded object shows in its paragraph: a placeholder and, for a picture, its
    // media dictionary.
    struct ObjectResult {
        std::optional<std::string> placeholder;
        std::optional<Value> media;
    };
    struct Fragment {
        std::string text;
        std::optional<Value> media;
        std::optional<std::string> link;
    };
    struct ParagraphText {
        std::string text;
        std::vector<Value> media;
        std::vector<std::string> links;
    };
    struct LinkedText {
        std::string text;
        std::optional<std::string> link;
    };

    // Tabs and document scopes.
    virtual std::vector<Element> _extract_tab_elements(const Value& tab, const ElementMetadata& base_metadata,
                                                       const Value& doc_extra, TableTotals& document_tables,
                                                       int depth);
    virtual std::vector<Element> _extract_document_tab_elements(const Value& doc_or_tab,
                                                                const ElementMetadata& base_metadata,
                                                                const Value& shared_extra,
                                                                TableTotals& document_tables);
    virtual std::vector<Element> _extract_section_elements(const Value& section_content, Scope& scope,
                                                           const ElementMetadata& element_metadata,
                                                           std::string_view section_structure,
                                                           const Value& shared_extra);
    // Paragraphs.
    virtual std::vector<Element> _extract_paragraph_elements(const Value& paragraph, Scope& scope,
                                                             const ElementMetadata& element_metadata,
                                                             std::string_view section_structure,
                                                             const Value& shared_extra);
    virtual ParagraphText _build_paragraph_text(const Value& elements, Scope& scope);
    virtual std::string _apply_bullet_prefix(const std::string& text, const Value& bullet, const Value& lists,
                                             ListCounters& list_counters);
    // Inline content.
    virtual Fragment _process_paragraph_element(const Value& element, Scope& scope);
    virtual LinkedText _process_simple_element(const Value& element);
    virtual LinkedText _format_text_run(const Value& text_run);
    virtual std::string _format_person_element(const Value& person);
    virtual LinkedText _format_rich_link_element(const Value& rich_link);
    virtual std::string _resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                               const Value& footnotes);
    // Pictures and linked charts.
    virtual ObjectResult _resolve_inline_object(const Value& element, const Value& inline_objects);
    virtual ObjectResult _resolve_positioned_image(const std::string& object_id, const Value& positioned_objects);
    virtual ObjectResult _resolve_embedded_object(const Value& embedded_obj, const std::string& object_id);
    virtual std::string _build_image_element_text(const Value& media_dict);
    virtual std::optional<std::string> _download_image_as_base64(const std::string& url, const std::string& object_id);
    // Tables.
    virtual std::optional<Element> _extract_table_element(const Value& table_data, Scope& scope,
                                                          const ElementMetadata& element_metadata,
                                                          const Value& shared_extra);
    virtual Grid _build_table_grid(const Value& table_data, Scope& scope);
    virtual void _fill_row_into_grid(const Value& row, std::size_t row_idx, std::size_t n_rows, std::size_t n_cols,
                                     TableCells& cells, Scope& scope);
    virtual std::string _extract_cell_text(const Value& cell_content, Scope& scope);
    virtual std::size_t _find_header_row_index(const Value& table_data);

private:
    Options options_;
    std::shared_ptr<net::HttpClient> client_;  // the default picture transport
};

}  // namespace zanth_tessel::loader
