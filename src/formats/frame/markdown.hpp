#pragma once
// Markdown pipe tables, as a data frame's to_markdown() renders them (tabulate's "pipe" format).
// The one renderer of every table producer; its contract is docs/tables.md.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame/frame.hpp"
#include "formats/frame/raw_table.hpp"
#include "formats/frame/render_budget.hpp"
#include "support/value.hpp"

namespace zanth_tessel::frame {

struct MarkdownOptions {
    // Put the row labels in a first, unlabelled column (to_markdown(index=True), the default).
    bool index = true;
    // The document's budget, charged with the table's padded size before anything is written;
    // none: only RenderBudget::kMaxTableCharacters applies. Over it: TableTooLargeError.
    RenderBudget* budget = nullptr;
    // Names the table in that error ("sheet Data", "table 3").
    std::string_view table = {};
    // Columns at least as wide as their labels, as the reference lays them out. Off, a column is
    // as wide as its cells and a longer label overflows it as a long cell does (the table stays
    // a valid pipe table): wide labels over narrow cells then cost one line, not every row.
    bool pad_to_labels = true;
};

// The frame as a pipe table: the header line holds the column labels, then the alignment line,
// then one line per row (a cell with line breaks spreads over several lines). No final newline.
std::string to_markdown(const Frame& frame, const MarkdownOptions& options = {});

// Receives a rendering in consecutive parts.
using MarkdownSink = std::function<void(std::string_view part)>;
// to_markdown's text handed to `sink` in parts of whole lines as it is written, never held whole
// (to hash or write out a table too large to keep twice). Throws as to_markdown does, before any
// part is handed on.
void write_markdown(const Frame& frame, const MarkdownOptions& options, const MarkdownSink& sink);

// The Markdown of the frame a grid of rows (an array of arrays of cells) makes, rendered from the
// grid in place, so that a large table is not copied into a frame to be rendered: with `header`
// the first row labels the columns (a longer row is a ValueError), else the columns are labelled
// 0, 1, ... and every row is data. The same text as to_markdown of that frame.
// A grid that is no array of arrays or packed grid is a TypeError.
std::string grid_to_markdown(const Value& grid, bool header, const MarkdownOptions& options = {});
void write_grid_markdown(const Value& grid, bool header, const MarkdownOptions& options, const MarkdownSink& sink);
std::string grid_to_markdown(const RawTable& grid, bool header, const MarkdownOptions& options = {});
void write_grid_markdown(const RawTable& grid, bool header, const MarkdownOptions& options, const MarkdownSink& sink);

// The general form: tabulate(rows, headers, tablefmt="pipe"). With empty `headers` there is no
// header line and the alignment line comes first. Rows may differ in length (missing cells are
// null); headers shorter than the rows are padded with "" at the front.
// The size bound is to_markdown's.
std::string pipe_table(std::vector<std::string> headers, const std::vector<std::vector<Value>>& rows,
                       RenderBudget* budget = nullptr, std::string_view table = {});

}  // namespace zanth_tessel::frame
