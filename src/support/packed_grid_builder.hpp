#pragma once
// Makes a PackedGrid in two passes over rows of texts whose sizes are known before the first
// cell: first every cell's characters in order, then each cell's length and each row's end. The
// bytes are reserved once at their final size and written in order, so memory grows with what is
// written and nothing is copied again (a source can free its texts after the first pass and its
// offsets during the second).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel {

class PackedGridBuilder {
public:
    // Room for `rows` rows of `cells` cells in all holding `text_size` bytes of text.
    PackedGridBuilder(std::size_t text_size, std::size_t cells, std::size_t rows);

    // First pass: characters of the cells, in order, in pieces of any size.
    void append_text(std::string_view text);
    // Second pass, once all the text is in: the next cell's length, and the end of each row.
    void end_cell(std::size_t length);
    void end_row();
    // The grid as a binary Value. std::logic_error when the cells, rows or text added are not
    // what was announced.
    Value finish() &&;

private:
    void start_cells();

    std::size_t text_size_, cells_, rows_;
    std::size_t cells_added_ = 0;
    std::uint64_t text_end_ = 0;  // where the cells added so far end in the text
    bool in_cells_ = false;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> row_ends_;  // written after the cells' ends
};

}  // namespace zanth_tessel
