/*
 * Lays cells that span rows and columns onto a grid of slots, stored row by row, each holding the
 * index of the cell covering it or kEmpty. place() writes an index over a rectangle, a later cell
 * replacing an earlier one where they overlap. The text methods then look each index up in
 * `texts`, which must therefore hold an entry for every index still on the grid. Bounds on slots,
 * writes and repeated text limit what a few large spans can cost.
 */
#include "formats/frame/span_grid.hpp"

#include <algorithm>

#include "formats/frame/render_budget.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::frame {
namespace {

void check_grid_bound(std::size_t rows, std::size_t columns, std::size_t max_slots) {
    if (!SpanGrid::fits(rows, columns, max_slots))
        throw ValueError("a grid of " + std::to_string(rows) + " by " + std::to_string(columns) +
                         " slots is over the bound of " + std::to_string(max_slots) + " slots");
}

}  // namespace

bool SpanGrid::fits(std::size_t rows, std::size_t columns, std::size_t max_slots) {
    // Dividing avoids a product that could overflow: with 100 slots and 7 columns, 14 rows fit and
    // 15 do not. Zero columns count as one, which also bounds the rows of an empty grid.
    return rows <= max_slots / std::max<std::size_t>(columns, 1);
}

SpanGrid::SpanGrid(std::size_t rows, std::size_t columns, Edge edge, std::size_t max_slots)
    : rows_(rows), columns_(columns), max_slots_(max_slots), edge_(edge) {
    // Must come before the allocation, whose rows * columns could otherwise wrap.
    check_grid_bound(rows, columns, max_slots);
    slots_.assign(rows * columns, kEmpty);
}

void SpanGrid::widen(std::size_t columns) {
    if (columns <= columns_) return;
    // Checked before anything changes, so a refused widening leaves the grid as it was.
    check_grid_bound(rows_, columns, max_slots_);
    std::vector<Cell> wider(rows_ * columns, kEmpty);
    // Each row moves to a new offset: going from 3 to 5 columns, row 1 starts at slot 5 instead of
    // 3.
    for (std::size_t r = 0; r < rows_; ++r)
        std::copy_n(slots_.begin() + static_cast<std::ptrdiff_t>(r * columns_), columns_,
                    wider.begin() + static_cast<std::ptrdiff_t>(r * columns));
    slots_ = std::move(wider);
    columns_ = columns;
}

bool SpanGrid::range(std::int64_t start, std::int64_t length, std::size_t size, Range& out) const {
    // Callers have already turned away lengths below 1, so the conversion keeps the value.
    const auto count = static_cast<std::uint64_t>(length);
    if (edge_ == Edge::refuse) {
        // count > size is tested first so that size - count cannot wrap. For size 5, start 3 with
        // length 2 fits, but length 3 is refused.
        if (start < 0 || count > size || static_cast<std::uint64_t>(start) > size - count) return false;
        out = {static_cast<std::size_t>(start), static_cast<std::size_t>(start) + count};
        return true;
    }
    // Clipped: start + length cannot overflow once start is negative.
    if (start < 0) {
        // The part before the edge is cut off: start -2 with length 5 becomes start 0 with length
        // 3.
        length = start + length > 0 ? start + length : 0;
        start = 0;
    }
    // A start past the end gives an empty range at `size`; for size 4, start 3 with length 10
    // gives the single slot 3.
    const std::size_t first = std::min<std::uint64_t>(static_cast<std::uint64_t>(start), size);
    out = {first, first + std::min<std::uint64_t>(static_cast<std::uint64_t>(length), size - first)};
    return true;
}

std::size_t SpanGrid::extent(std::int64_t row, std::int64_t column, std::int64_t height, std::int64_t width) const {
    Range rows, columns;
    if (height < 1 || width < 1 || !range(row, height, rows_, rows) || !range(column, width, columns_, columns)) return 0;
    return rows.size() * columns.size();
}

bool SpanGrid::place(std::int64_t row, std::int64_t column, std::int64_t height, std::int64_t width, std::size_t cell) {
    // kEmpty marks an uncovered slot, so it cannot also serve as a cell's index.
    if (cell >= kEmpty) throw ValueError("a span grid names at most " + std::to_string(kEmpty) + " cells");
    // A span without area counts as placed but writes nothing; false is kept for one that the
    // refusing edge turns away.
    if (height < 1 || width < 1) return true;
    Range rows, columns;
    if (!range(row, height, rows_, rows) || !range(column, width, columns_, columns)) return false;
    const std::size_t covered = rows.size() * columns.size();
    const std::size_t bound = max_slots_ > SIZE_MAX / kMaxWritesPerSlot ? SIZE_MAX : max_slots_ * kMaxWritesPerSlot;
    // Overlapping spans are charged for every write, which bounds the work even when they cover
    // the same slots. writes_ stays within the bound, so the subtraction cannot wrap.
    if (covered > bound - writes_)
        throw TableTooLargeError("a table's spans write more than " + std::to_string(bound) + " slots");
    writes_ += covered;
    for (std::size_t r = rows.first; r < rows.end; ++r)
        std::fill_n(slots_.begin() + static_cast<std::ptrdiff_t>(r * columns_ + columns.first), columns.size(),
                    static_cast<Cell>(cell));
    return true;
}

void SpanGrid::fill(std::vector<std::vector<std::string>>& out, const std::vector<std::string>& texts) const {
    out.resize(rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
        out[r].resize(columns_);
        // Uncovered slots are skipped, so strings already in `out` stay there; text_rows() starts
        // from an empty vector and gets empty strings.
        for (std::size_t c = 0; c < columns_; ++c)
            if (const Cell cell = at(r, c); cell != kEmpty) out[r][c] = texts[cell];
    }
}

std::size_t SpanGrid::text_bytes(const std::vector<std::string>& texts) const {
    std::size_t bytes = 0;
    // A text counts once per slot it covers: 100 bytes over 3 by 4 slots make 1200.
    for (const Cell cell : slots_)
        if (cell != kEmpty) bytes += texts[cell].size();
    return bytes;
}

std::vector<std::vector<std::string>> SpanGrid::text_rows(const std::vector<std::string>& texts) const {
    std::vector<std::vector<std::string>> out;
    fill(out, texts);
    return out;
}

std::vector<std::vector<std::string>> SpanGrid::bounded_text_rows(const std::vector<std::string>& texts) const {
    // Each text counted once sets the limit for its copies, and the comparison comes before any
    // copy is made.
    std::size_t cell_text = 0;
    for (const std::string& text : texts) cell_text += text.size();
    const std::size_t copies = text_bytes(texts), limit = RenderBudget::table_allowance(cell_text);
    if (copies > limit)
        throw TableTooLargeError("a table's spanning cells repeat their text to " + std::to_string(copies) +
                                 " bytes, more than the limit of " + std::to_string(limit));
    return text_rows(texts);
}

}  // namespace zanth_tessel::frame
