#pragma once
// TableGrid: the cells of one HTML table laid out on a rectangular grid of cell texts, row and
// column spans expanded, whatever the cells are read from (the table's nodes, or row elements);
// the bounds of that layout; and the pipe rendering of a grid's rows.
//
// Bounds: a colspan reads at most 1000, a rowspan at most 65534; a grid of more than 4,000,000
// slots, a table whose spans would write more than 16,000,000 slots, and cell text over
// kMaxTableTextBytes on one grid (each covered slot counts the cell's text again) or over the
// page's PageBudget::kMaxTableTextBytes on all its grids raise TableTooLargeError naming the page.
// The text bounds are frame::RenderBudget's, and so is the padding: a column is padded to at
// most RenderBudget::kMaxPaddedWidth, a longer cell overflows it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/frame/span_grid.hpp"
#include "formats/html/page_budget.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::html {

// The one error kind of a table over a bound, whoever reads it.
using frame::TableTooLargeError;

class TableGrid {
public:
    static constexpr std::int64_t kMaxColspan = 1000;
    static constexpr std::int64_t kMaxRowspan = 65534;
    static constexpr std::size_t kMaxSlots = 4'000'000;
    static constexpr std::size_t kMaxSlotWrites = 16'000'000;
    static constexpr std::size_t kMaxTableTextBytes = frame::RenderBudget::kMaxTableCharacters;

    using Grid = std::vector<std::vector<std::string>>;

    // What one table's text is made of; the error names the largest part.
    struct TextTally {
        std::size_t written = 0;   // cell text, once per cell
        std::size_t repeated = 0;  // the copies a spanning cell puts in its other slots
        std::size_t rendered = 0;  // the padded text rendering and the raw grid
        std::size_t total() const { return written + repeated + rendered; }
        std::string cause() const;
    };

    // One row's cells as the caller reads them.
    class Cells {
    public:
        virtual ~Cells() = default;
        virtual std::size_t size() const = 0;
        // The cell's span `name` ("rowspan", "colspan") clamped to `limit`: absent 1, 0 to the end.
        virtual std::int64_t span(std::size_t cell, const char* name, std::int64_t limit) const = 0;
        virtual std::string text(std::size_t cell) const = 0;
    };
    // A table's rows; the cells of row `r` stay valid until the next call.
    class Rows {
    public:
        virtual ~Rows() = default;
        virtual std::size_t size() const = 0;
        virtual const Cells& row(std::size_t r) = 0;
    };

    // Counts more text laid out or rendered for one table (`tally`, against kMaxTableTextBytes)
    // and for its page (against the page's budget, when there is one).
    static void charge_table_text(TextTally& tally, std::size_t written, std::size_t repeated, std::size_t rendered,
                                  PageBudget* page);
    // The rendered size of a text table: its rows times the padded width of a row.
    static std::size_t rendered_size(std::size_t rows, const std::vector<std::int64_t>& widths);
    // The rendered size of a grid (a rule line included), each column padded as the frame renderer
    // pads it (the widest cell within RenderBudget::kMaxPaddedWidth) and longer cells overflowing.
    static std::size_t rendered_size(const Grid& grid);
    // A span attribute's text: Python's int() first; a value it rejects, or a negative one, reads
    // as HTML reads it (its leading digits, else 1); clamped to `limit`. nullopt (absent): 1.
    static std::int64_t read_span_text(const std::optional<std::string>& raw, std::int64_t limit);
    // "| a | b |\n", each cell padded to its column's width (capped as the frame renderer caps it);
    // "|--|---|\n" for the widths given, capped the same way.
    static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size = {});
    static std::string print_table_separator(const std::vector<std::int64_t>& row);

    // `page`: the budget of the page the table belongs to, charged with its text; null for none.
    explicit TableGrid(PageBudget* page = nullptr) : page_(page) {}

    // Starts a table. `credit`: text counted already (the tables nested in its cells): that many
    // bytes of first copies in the grid are not counted again.
    void reset(std::size_t credit = 0);
    // Raises the column count to one row's demand: the column spans of all its cells but the
    // last (0 counts as 1), 1 for the last, and one column per cell carried from rows above.
    void update_col_count(const Cells& cells, std::size_t carried_spans);
    // The column-count pass: the empty grid.
    Grid create_table_array(Rows& rows);
    // Writes every cell into its slots. What the reader throws comes through, with the grid as
    // far as it was filled.
    void populate(Grid& table, Rows& rows);
    // Counts more text of this table (its rendering, say) against the same bounds as its grid.
    void charge(std::size_t written, std::size_t repeated, std::size_t rendered);

    std::int64_t colcount() const { return colcount_; }

private:
    void place_cells(frame::SpanGrid& slots, std::vector<std::string>& texts, Rows& rows);
    void place_cell(frame::SpanGrid& slots, std::vector<std::string>& texts, std::string value, std::int64_t row,
                    std::int64_t col, std::int64_t rowspan, std::int64_t colspan);
    void widen(frame::SpanGrid& slots, std::int64_t columns);

    PageBudget* page_ = nullptr;
    std::int64_t colcount_ = 0;
    std::map<std::int64_t, std::int64_t> rowspans_;
    std::size_t slot_writes_ = 0;
    TextTally text_;
    std::size_t credit_ = 0;
};

}  // namespace zanth_tessel::html
