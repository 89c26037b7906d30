/*
 * Builds the binary form of a grid: all text, zero padding to a multiple of 8, each cell's end
 * offset, each row's end, then text size, cell count and row count. Calls must come as text, then
 * cells and rows in order, then finish(). The first cell or row closes the text, and a departure
 * from the announced sizes throws.
 */
#include "support/packed_grid_builder.hpp"

#include <stdexcept>

#include "support/packed_grid.hpp"

namespace zanth_tessel {
namespace {

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16.
std::size_t padded(std::size_t size) { return (size + 7) / 8 * 8; }

void append_word(std::vector<std::uint8_t>& bytes, std::uint64_t word) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&word);
    bytes.insert(bytes.end(), raw, raw + sizeof word);
}

[[noreturn]] void mismatch() { throw std::logic_error("packed grid: not the text, cells or rows announced"); }

}  // namespace

PackedGridBuilder::PackedGridBuilder(std::size_t text_size, std::size_t cells, std::size_t rows)
    : text_size_(text_size), cells_(cells), rows_(rows) {
    // Reserved, not sized: pages are touched only as they are written.
    bytes_.reserve(padded(text_size) + 8 * (cells + rows + 3));
    row_ends_.reserve(rows);
}

void PackedGridBuilder::append_text(std::string_view text) {
    // Until the cells start, bytes_ holds text alone, so its size is the text length so far.
    if (in_cells_ || bytes_.size() + text.size() > text_size_) mismatch();
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void PackedGridBuilder::start_cells() {
    if (bytes_.size() != text_size_) mismatch();
    bytes_.resize(padded(text_size_), 0);
    in_cells_ = true;
}

void PackedGridBuilder::end_cell(std::size_t length) {
    if (!in_cells_) start_cells();
    if (cells_added_ == cells_ || length > text_size_ - text_end_) mismatch();
    // Stores running ends, not lengths: cells of 3, 0 and 2 bytes give 3, 3 and 5.
    text_end_ += length;
    append_word(bytes_, text_end_);
    ++cells_added_;
}

void PackedGridBuilder::end_row() {
    if (!in_cells_) start_cells();
    if (row_ends_.size() == rows_) mismatch();
    row_ends_.push_back(cells_added_);
}

Value PackedGridBuilder::finish() && {
    if (!in_cells_) start_cells();
    if (text_end_ != text_size_ || cells_added_ != cells_ || row_ends_.size() != rows_ ||
        (rows_ > 0 ? row_ends_.back() != cells_ : cells_ != 0))
        mismatch();
    for (std::uint64_t end : row_ends_) append_word(bytes_, end);
    append_word(bytes_, text_size_);
    append_word(bytes_, cells_);
    append_word(bytes_, rows_);
    return Value::binary(std::move(bytes_), PackedGrid::kSubtype);
}

}  // namespace zanth_tessel
