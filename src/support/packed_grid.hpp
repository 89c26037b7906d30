#pragma once
// A table's rows of text cells packed into one binary Value instead of a Value per cell: the
// cells' characters in one run, then where each cell ends and where each row ends. A large
// delimited-text table's "raw_table" travels this way from the loader through the chunker to the
// output: 8 bytes a cell beside its text instead of some 100.
//
// Everything that writes or compares values reads a packed grid as the list of rows of strings
// it stands for: json::dump, py::repr, py::str, py::equal, py::truthy and the Python module's
// conversion. Code that walks a table's rows reads it through frame::RawTable.
//
// Layout of the bytes: text (T bytes), zero padding to a multiple of 8, the end offset of each of
// the C cells in the text, the number of cells through each of the R rows (8-byte unsigned
// integers, native order), then T, C and R.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel {

class PackedGrid {
public:
    // The subtype that marks a binary value as a packed grid.
    static constexpr std::uint64_t kSubtype = 0x7a74677269640001ULL;

    static bool is_packed(const Value& value);
    // A view of `value`, which must outlive it. ValueError when `value` is no well-formed packed
    // grid: its sizes are checked here, each offset where it is read.
    explicit PackedGrid(const Value& value);

    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // ValueError for a row past the grid's or offsets out of order.
    std::size_t width(std::size_t row) const {
        if (row >= rows_) malformed();
        const std::size_t begin = row_begin(row), end = row_end(row);
        if (begin > end || end > cells_) malformed();
        return end - begin;
    }
    // ValueError for a cell past the grid's or offsets out of order.
    std::string_view cell(std::size_t row, std::size_t column) const {
        if (row >= rows_) malformed();
        const std::size_t index = row_begin(row) + column;
        if (index >= cells_) malformed();
        const std::size_t begin = index == 0 ? 0 : cell_end(index - 1);
        const std::size_t end = cell_end(index);
        if (begin > end || end > text_size_) malformed();
        return {reinterpret_cast<const char*>(bytes_) + begin, end - begin};
    }
    // Cell `column` of `row` into `text`, or false past the row's width: width() and cell() in
    // one reading of the row's bounds, with the same checks.
    bool find_cell(std::size_t row, std::size_t column, std::string_view& text) const {
        if (row >= rows_) malformed();
        const std::size_t begin = row_begin(row), end = row_end(row);
        if (begin > end || end > cells_) malformed();
        if (column >= end - begin) return false;
        const std::size_t index = begin + column;
        const std::size_t from = index == 0 ? 0 : cell_end(index - 1);
        const std::size_t to = cell_end(index);
        if (from > to || to > text_size_) malformed();
        text = {reinterpret_cast<const char*>(bytes_) + from, to - from};
        return true;
    }
    // Every cell's characters, in order.
    std::size_t text_size() const { return text_size_; }

    // The rows as arrays of strings.
    Value unpack() const;

private:
    [[noreturn]] static void malformed();
    std::uint64_t word(std::size_t offset) const {
        std::uint64_t out;
        std::memcpy(&out, bytes_ + offset, sizeof out);
        return out;
    }
    std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : row_end(row - 1); }
    std::size_t row_end(std::size_t row) const { return word(row_ends_ + 8 * row); }
    std::size_t cell_end(std::size_t cell) const { return word(cell_ends_ + 8 * cell); }

    const std::uint8_t* bytes_ = nullptr;
    std::size_t text_size_ = 0, cells_ = 0, rows_ = 0;
    std::size_t cell_ends_ = 0, row_ends_ = 0;  // byte offsets of the two offset tables
};

}  // namespace zanth_tessel
