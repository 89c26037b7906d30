/*
 * Lays the cells of an HTML table onto a rectangular grid of slots, repeating a spanning cell's
 * text in each slot it covers, and prints rows as text between bars. create_table_array comes
 * first: it estimates the column count and allocates the grid that populate then fills, widening
 * it where the estimate was short. Both read the spans the same way, and rowspans_ carries the
 * columns still held from above from one row to the next. Slots, slot writes and bytes of text are
 * counted along the way, and going over a limit throws TableTooLargeError. reset must come between
 * tables, since the column count otherwise only grows.
 */
#include "formats/html/table_grid.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "support/python_int.hpp"
#include "support/text.hpp"

namespace zanth_tessel::html {
namespace {

// HTML's reading of a non-negative integer: leading blanks, an optional "+", the leading
// digits; nothing readable gives `fallback`.
std::int64_t html_leading_digits(const std::string& s, std::int64_t fallback, std::int64_t limit) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    // Text such as "-3", "abc" or a lone "+" ends here.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
    std::int64_t value = 0;
    // Clamping at each digit keeps long runs from overflowing: with a limit of 1000, "99999" goes
    // 9, 99, 999, 1000, 1000.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = std::min<std::int64_t>(limit, value * 10 + (s[i] - '0'));
    return value;
}

std::string too_many_slots(std::size_t rows, std::int64_t columns) {
    return "HTML table of " + std::to_string(rows) + " rows and " + std::to_string(columns) + " columns exceeds " +
           std::to_string(TableGrid::kMaxSlots) + " slots";
}

// A column's width as it is padded: at most the frame renderer's cap.
std::int64_t padded_column_width(std::int64_t width) {
    return std::min(width, static_cast<std::int64_t>(frame::RenderBudget::kMaxPaddedWidth));
}

}  // namespace

// A missing attribute means 1, and a value above the limit becomes the limit. Zero is returned as
// it is, because callers read it as a span to the end of the table. A negative number falls
// through to the digit reader, which stops at the minus sign and gives 1.
std::int64_t TableGrid::read_span_text(const std::optional<std::string>& raw, std::int64_t limit) {
    if (!raw) return 1;
    py::ParsedInt parsed = py::parse_int(*raw);
    if (parsed.ok() && parsed.value >= 0) return std::min(parsed.value, limit);
    // A number too large to hold counts as the limit unless it is negative. rfind from position 0
    // tests just the first character.
    if (parsed.status == py::ParsedInt::Status::overflow && text::strip(*raw).rfind('-', 0) != 0) return limit;
    return html_leading_digits(*raw, 1, limit);
}

std::string TableGrid::TextTally::cause() const {
    // Ties go to the spans, then to the cells' own text: 10 written, 10 repeated and 5 rendered
    // blames the spans.
    if (repeated >= written && repeated >= rendered) return "spanning cells repeat their text in every slot they cover";
    if (rendered > written) return "its text rendering pads its cells to their columns' widths";
    return "its cells hold that much text";
}

void TableGrid::charge_table_text(TextTally& tally, std::size_t written, std::size_t repeated, std::size_t rendered,
                                  PageBudget* page) {
    const std::string of_page = page != nullptr && !page->name().empty() ? " of " + page->name() : "";
    // Added before the checks, so that cause() takes in the text that went over the limit. The
    // page is charged only if the table is within its own limit.
    tally.written += written;
    tally.repeated += repeated;
    tally.rendered += rendered;
    if (tally.total() > kMaxTableTextBytes)
        throw TableTooLargeError("HTML table" + of_page + " holds more than " + std::to_string(kMaxTableTextBytes) +
                                 " bytes of cell text (" + tally.cause() + ")");
    if (page != nullptr && !page->charge_table_text(written + repeated + rendered))
        throw TableTooLargeError("HTML tables" + of_page + " hold more than " +
                                 std::to_string(PageBudget::kMaxTableTextBytes) +
                                 " bytes of cell text (in the table that went over, " + tally.cause() + ")");
}

std::size_t TableGrid::rendered_size(std::size_t rows, const std::vector<std::int64_t>& widths) {
    std::size_t line = 2;  // "|" and the line feed
    // Three more per column for the two blanks and a bar. Two rows with widths 3 and 5 give lines
    // of 2 + 6 + 8 = 16, and 3 * 16 = 48 with the separator. This must match print_row and
    // print_table_separator.
    for (std::int64_t w : widths) line += static_cast<std::size_t>(std::max<std::int64_t>(padded_column_width(w), 0)) + 3;
    return (rows + 1) * line;  // the separator line too
}

std::size_t TableGrid::rendered_size(const Grid& grid) {
    std::vector<frame::RenderBudget::PaddedWidth> padded;
    std::vector<std::int64_t> widest;
    for (const auto& row : grid) {
        // Rows may differ in length, so columns are added as longer rows turn up.
        if (padded.size() < row.size()) {
            padded.resize(row.size());
            widest.resize(row.size(), 0);
        }
        for (std::size_t c = 0; c < row.size(); ++c) {
            const auto length = static_cast<std::int64_t>(text::length(row[c]));
            padded[c].add(static_cast<std::size_t>(length));
            widest[c] = std::max(widest[c], length);
        }
    }
    std::vector<std::int64_t> widths;
    for (const auto& column : padded) widths.push_back(static_cast<std::int64_t>(column.width()));
    // A column's padded width can be less than its longest cell, and print_row does not cut such a
    // cell. Its excess is added here: a cell of 130 in a column of 100 adds 30. Only columns with
    // such a cell are gone through again.
    std::size_t overflow = 0;
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (widest[c] > widths[c])
            for (const auto& row : grid)
                if (c < row.size()) {
                    const auto length = static_cast<std::int64_t>(text::length(row[c]));
                    if (length > widths[c]) overflow += static_cast<std::size_t>(length - widths[c]);
                }
    return rendered_size(grid.size(), widths) + overflow;
}

std::string TableGrid::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) {
    std::string line = "|";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '|';
        // A cell beyond the given widths gets no padding.
        std::int64_t width = i < col_size.size() ? padded_column_width(col_size[i]) : 0;
        line += ' ';
        line += row[i];
        auto length = static_cast<std::int64_t>(text::length(row[i]));
        // A cell longer than its column is printed whole, so its bar moves to the right.
        if (length < width) line.append(static_cast<std::size_t>(width - length), ' ');
        line += ' ';
    }
    line += "|\n";
    return line;
}

std::string TableGrid::print_table_separator(const std::vector<std::int64_t>& row) {
    std::string line = "|";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '|';
        // Two more than the width, for the blanks print_row puts around a cell: a width of 5 gives
        // 7 dashes.
        line.append(static_cast<std::size_t>(std::max<std::int64_t>(padded_column_width(row[i]) + 2, 0)), '-');
    }
    line += "|\n";
    return line;
}

void TableGrid::reset(std::size_t credit) {
    colcount_ = 0;
    slot_writes_ = 0;
    text_ = {};
    // Bytes of cell text that place_cell will not charge as written, used up by the cells in the
    // order they are placed.
    credit_ = credit;
}

void TableGrid::update_col_count(const Cells& cells, std::size_t carried_spans) {
    std::int64_t demand = 0;
    // The last cell is left out and counts as one column below, whatever its colspan, so its span
    // alone does not widen the grid. Colspans 2, 3 and 4 with one span carried from above demand 2
    // + 3 + 1 + 1 = 7. Writing i + 1 keeps an empty row from wrapping below zero.
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
        std::int64_t span = cells.span(i, "colspan", kMaxColspan);
        demand += span == 0 ? 1 : span;
    }
    if (cells.size() > 0) demand += 1;
    demand += static_cast<std::int64_t>(carried_spans);
    colcount_ = std::max(colcount_, demand);
}

TableGrid::Grid TableGrid::create_table_array(Rows& rows) {
    // Cells spanning down from rows above, by the row they stop before (a min-heap).
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> carried;
    const auto row_count = static_cast<std::int64_t>(rows.size());
    for (std::int64_t r = 0; r < row_count; ++r) {
        while (!carried.empty() && carried.top() <= r) carried.pop();
        const Cells& cells = rows.row(static_cast<std::size_t>(r));
        // Called before this row's own row spans are pushed; otherwise those cells would be
        // counted twice. Each carried cell counts as one column however wide it is, which is why
        // the estimate can be short.
        update_col_count(cells, carried.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::int64_t span = cells.span(i, "rowspan", kMaxRowspan);
            // Zero reaches to the last row: at row 2 of 5 it becomes 3.
            if (span == 0) span = row_count - r;
            // The first row no longer covered: a rowspan of 3 in row 1 pushes 4, which is popped
            // when row 4 begins.
            if (span > 1) carried.push(r + span);
        }
    }
    // Checked before the grid is allocated.
    if (static_cast<std::size_t>(colcount_) * rows.size() > kMaxSlots)
        throw TableTooLargeError(too_many_slots(rows.size(), colcount_));
    return Grid(rows.size(), std::vector<std::string>(static_cast<std::size_t>(colcount_)));
}

// The slot limit is tested first, and colcount_ changes together with the slots, since spans are
// cut at colcount_.
void TableGrid::widen(frame::SpanGrid& slots, std::int64_t columns) {
    if (!frame::SpanGrid::fits(slots.rows(), static_cast<std::size_t>(columns), kMaxSlots))
        throw TableTooLargeError(too_many_slots(slots.rows(), columns));
    slots.widen(static_cast<std::size_t>(columns));
    colcount_ = columns;
}

void TableGrid::populate(Grid& table, Rows& rows) {
    rowspans_.clear();
    // The size comes from the grid and from colcount_, so the table must be the one
    // create_table_array has just made.
    frame::SpanGrid slots(table.size(), static_cast<std::size_t>(colcount_), frame::SpanGrid::Edge::clip, kMaxSlots);
    std::vector<std::string> texts;
    try {
        place_cells(slots, texts, rows);
    } catch (...) {
        slots.fill(table, texts);  // the grid as far as it was filled
        throw;
    }
    slots.fill(table, texts);
}

void TableGrid::place_cells(frame::SpanGrid& slots, std::vector<std::string>& texts, Rows& rows) {
    const auto row_count = static_cast<std::int64_t>(rows.size());
    for (std::int64_t row = 0; row < row_count; ++row) {
        const Cells& cells = rows.row(static_cast<std::size_t>(row));
        std::int64_t span_offset = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::int64_t col = static_cast<std::int64_t>(i) + span_offset;
            // Skips columns still held by a cell from above. With column 0 held, the row's first
            // cell lands in column 1, and the offset of 1 puts the second in column 2.
            for (auto it = rowspans_.find(col); it != rowspans_.end() && it->second != 0; it = rowspans_.find(col)) {
                ++span_offset;
                ++col;
            }
            // A cell never falls off the grid: the estimate may be short when a row span holds
            // several columns, so the grid takes the cell's start column in.
            if (col >= colcount_) widen(slots, col + 1);
            std::int64_t rowspan = cells.span(i, "rowspan", kMaxRowspan);
            if (rowspan == 0) rowspan = row_count - row;
            rowspans_[col] = rowspan;
            std::int64_t colspan = cells.span(i, "colspan", kMaxColspan);
            // Zero takes the remaining columns of the grid as wide as it is now; the widening
            // above ensures there is at least one.
            if (colspan == 0) colspan = colcount_ - col;
            // The index already moves on by one, so a colspan of 3 at column 0 adds 2 and the next
            // cell starts at column 3.
            span_offset += colspan - 1;
            place_cell(slots, texts, cells.text(i), row, col, rowspan, colspan);
        }
        std::map<std::int64_t, std::int64_t> next;
        // The counts include the current row, so they drop by one at its end and a 1 disappears: a
        // rowspan of 3 holds its columns for this row and two more.
        for (const auto& [column, count] : rowspans_)
            if (count > 1) next.emplace(column, count - 1);
        rowspans_ = std::move(next);
    }
}

void TableGrid::place_cell(frame::SpanGrid& slots, std::vector<std::string>& texts, std::string value,
                           std::int64_t row, std::int64_t col, std::int64_t rowspan, std::int64_t colspan) {
    // Spans past the bottom or the right edge are cut.
    const std::size_t covered = slots.extent(row, col, rowspan, colspan);
    if (covered == 0) return;
    // Counted apart from the grid's size, because cells can overlap: only the start column is
    // checked against spans from above, so a wide cell may write over slots already taken.
    slot_writes_ += covered;
    if (slot_writes_ > kMaxSlotWrites)
        throw TableTooLargeError("HTML table spans write more than " + std::to_string(kMaxSlotWrites) + " slots");
    // The credit covers the first copy only. Ten bytes over four slots with a credit of 4 charge 6
    // as written and 30 as repeated, and leave no credit.
    const std::size_t nested = std::min(credit_, value.size());
    credit_ -= nested;
    // Charged before the cell is stored, so text over the limit is not added to the grid.
    charge(value.size() - nested, value.size() * (covered - 1), 0);
    // The slots hold the index the text is about to get, so the push_back must follow directly.
    slots.place(row, col, rowspan, colspan, texts.size());
    texts.push_back(std::move(value));
    // Holds each covered column, not just the first, for the rows below. Columns past the current
    // edge are not recorded.
    for (std::int64_t c = col, col_end = std::min(colcount_, col + colspan); c < col_end; ++c) rowspans_[c] = rowspan;
}

void TableGrid::charge(std::size_t written, std::size_t repeated, std::size_t rendered) {
    charge_table_text(text_, written, repeated, rendered, page_);
}

}  // namespace zanth_tessel::html
