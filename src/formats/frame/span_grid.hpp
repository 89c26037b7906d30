#pragma once
// SpanGrid: the slots of a table of rows x columns, each naming the cell that covers it, for the
// readers that expand row and column spans. A cell is placed over height x width slots from its
// origin; where two cells cover one slot the later placement holds it. The reader keeps its cells
// (their texts) and gives the grid their indices, so a spanning cell is copied once per slot only
// when the rows of texts are built, after the reader has counted what that costs.
//
// What a cell passing the grid's edge does is the grid's policy: `clip` keeps the slots inside,
// `refuse` places nothing and says so (the reader raises its own error). The slot count is
// bounded before anything is allocated: a reader with its own message checks fits() first. A row
// counts as one slot even when there are no columns, since the rows are built all the same.
//
// Overlapping spans may write one slot many times, so what place() writes is bounded too:
// kMaxWritesPerSlot times the slot bound in all, past which it throws TableTooLargeError before
// writing. The copies of text that text_rows() makes are counted by text_bytes(), which a
// reader bounds before it builds them (or bounded_text_rows() does).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zanth_tessel::frame {

class SpanGrid {
public:
    using Cell = std::uint32_t;
    static constexpr Cell kEmpty = UINT32_MAX;  // a slot no cell covers

    enum class Edge { clip, refuse };

    static constexpr std::size_t kMaxWritesPerSlot = 4;

    // Whether rows x columns slots stay within `max_slots` (no product is formed that overflows).
    static bool fits(std::size_t rows, std::size_t columns, std::size_t max_slots);

    // An empty grid. Over `max_slots`: ValueError, before any allocation.
    SpanGrid(std::size_t rows, std::size_t columns, Edge edge, std::size_t max_slots);

    // Adds empty columns on the right up to `columns` (never fewer), within the same bound.
    void widen(std::size_t columns);

    // The slots a placement would write: under `clip` those inside the grid, under `refuse` all of
    // them or none. A height or width below 1 covers nothing.
    std::size_t extent(std::int64_t row, std::int64_t column, std::int64_t height, std::int64_t width) const;
    // Writes `cell` (an index below kEmpty) into the slots of extent(). False when the edge
    // policy refuses the cell (nothing written); a placement that covers nothing is not refused.
    // TableTooLargeError when the slots written so far and these would pass the write bound.
    bool place(std::int64_t row, std::int64_t column, std::int64_t height, std::int64_t width, std::size_t cell);

    Cell at(std::size_t row, std::size_t column) const { return slots_[row * columns_ + column]; }
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }

    // Sizes `out` to rows x columns and writes texts[cell] into every covered slot; the others keep
    // what they hold (new ones are empty).
    void fill(std::vector<std::vector<std::string>>& out, const std::vector<std::string>& texts) const;
    // The bytes of text that text_rows() would copy into the slots.
    std::size_t text_bytes(const std::vector<std::string>& texts) const;
    // The rows of texts: texts[cell] for a covered slot, "" for the others.
    std::vector<std::vector<std::string>> text_rows(const std::vector<std::string>& texts) const;
    // The same for a reader without a text bound of its own: TableTooLargeError, before any copy,
    // when the copies would pass RenderBudget::table_allowance() of the texts.
    std::vector<std::vector<std::string>> bounded_text_rows(const std::vector<std::string>& texts) const;

private:
    struct Range {
        std::size_t first = 0, end = 0;
        std::size_t size() const { return end - first; }
    };
    // The slots of [start, start + length) kept along an axis of `size` slots (length >= 1);
    // false: refused.
    bool range(std::int64_t start, std::int64_t length, std::size_t size, Range& out) const;

    std::size_t rows_, columns_, max_slots_;
    std::size_t writes_ = 0;
    Edge edge_;
    std::vector<Cell> slots_;  // row-major
};

}  // namespace zanth_tessel::frame
