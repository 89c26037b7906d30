#pragma once
// TableUtils: one HTML <table> element as a rectangular grid of cell texts (row and column spans
// expanded, laid out by html::TableGrid), with a row type per row and the widest text per column;
// and the plain-text pipe rendering of such a table result.
//
// Bounds are html::TableGrid's: a grid over them raises TableTooLargeError naming the page,
// which get_table() does not swallow. The loaders leave such a table out alone (leave_out) and
// keep the rest of the page; a page left with nothing else fails (require_content).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/html/html_node.hpp"
#include "formats/html/page_budget.hpp"
#include "formats/html/table_grid.hpp"
#include "support/value.hpp"

namespace zanth_tessel::loader {

using html::TableTooLargeError;

class TableUtils {
public:
    static constexpr std::int64_t kMaxColspan = html::TableGrid::kMaxColspan;
    static constexpr std::int64_t kMaxRowspan = html::TableGrid::kMaxRowspan;
    static constexpr std::size_t kMaxSlots = html::TableGrid::kMaxSlots;
    static constexpr std::size_t kMaxSlotWrites = html::TableGrid::kMaxSlotWrites;
    static constexpr std::size_t kMaxTableTextBytes = html::TableGrid::kMaxTableTextBytes;

    using TextTally = html::TableGrid::TextTally;
    // Counts more text laid out or rendered for one table (`tally`, against kMaxTableTextBytes)
    // and for its page (against the page's budget, when there is one).
    static void charge_table_text(TextTally& tally, std::size_t written, std::size_t repeated, std::size_t rendered,
                                  html::PageBudget* page);
    // The rendered size of a text table: its rows times the padded width of a row.
    static std::size_t rendered_size(std::size_t rows, const std::vector<std::int64_t>& widths);

    using Grid = html::TableGrid::Grid;

    explicit TableUtils(html::Node table_selector) : table_selector_(table_selector), grid_(table_selector.budget()) {}

    // {"table_meta": {"table_row_type", "max_char_count_per_column"}, "table_content"}. A failure
    // is logged as a warning ("Error in get_table: ...") and gives empty meta and content.
    Value get_table();
    Grid extract_table();
    std::vector<std::string> extract_table_row_type();
    std::vector<std::int64_t> extract_max_char_count(const Grid& table) const;
    std::string get_row_type(const html::Node& row) const;
    // `carried_spans`: the cells spanning into this row from rows above.
    void update_col_count(const html::NodeList& row_cells, std::size_t carried_spans);

    // A cell's span attribute: Python's int() first; a value it rejects, or a negative one, reads
    // as HTML reads it (its leading digits, else 1); clamped to `limit`. Absent: 1.
    static std::int64_t read_span(const html::Node& cell, const char* attribute, std::int64_t limit);
    // The same reading of a span's text (nullopt: absent, 1).
    static std::int64_t read_span_text(const std::optional<std::string>& raw, std::int64_t limit);

    // The text tables of a table result: header rows, a separator, body rows, footer rows last;
    // a table not starting with a header row gets "Data 1", "Data 2", ... (the result's widths are
    // raised in place to fit them). Held footer rows end the text table in which they were met.
    static std::vector<std::string> convert_to_texts(Value& table);
    static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size = {});
    static std::string print_table_separator(const std::vector<std::int64_t>& row);

    std::int64_t colcount() const { return grid_.colcount(); }

    // Leaves `table` out of its page: a warning naming the page and the table's place among the
    // page's tables, and a note in the page's budget. Without a budget the error goes on.
    static void leave_out(const html::Node& table, const TableTooLargeError& error);
    // After the walk of a page: when tables were left out and the page yielded nothing else,
    // TableTooLargeError with the first one's message, so an empty result never reads as an
    // empty page.
    static void require_content(const html::PageBudget* page, bool found_content);

private:
    html::NodeList rows() const;
    Grid& extract_content(Grid& table, html::TableGrid::Rows& rows);

    html::Node table_selector_;
    html::TableGrid grid_;
};

}  // namespace zanth_tessel::loader
