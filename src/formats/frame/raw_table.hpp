#pragma once
// RawTable: a table's "raw_table" read in place, whichever form it has: an array of row arrays
// of cells (any values), or a packed grid of text cells (support/packed_grid.hpp). Neither is
// copied to be read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame/frame.hpp"
#include "support/packed_grid.hpp"
#include "support/value.hpp"

namespace zanth_tessel::frame {

class RawTable {
public:
    // One cell as read: a text (its characters), another value, or missing.
    struct Cell {
        Frame::Kind kind = Frame::Kind::missing;
        std::string_view text;
        const Value* value = nullptr;
    };

    // Null: no rows. TypeError "raw_table must be a list of rows" for anything else that is no
    // array of arrays or packed grid. `grid` must outlive the view.
    explicit RawTable(const Value& grid);

    std::size_t size() const { return packed_ ? packed_->size() : rows_->size(); }
    bool empty() const { return size() == 0; }
    std::size_t width(std::size_t row) const {
        const std::size_t own = packed_ ? packed_->width(row) : (*rows_)[row].size();
        return own < fill_ ? fill_ : own;
    }
    // Missing past the row's width, or an empty text when filled (fill_rows).
    Cell cell(std::size_t row, std::size_t column) const {
        if (packed_) {
            std::string_view text;
            if (packed_->find_cell(row, column, text)) return {Frame::Kind::text, text, nullptr};
        } else if (column < (*rows_)[row].size()) {
            return value_cell((*rows_)[row][column]);
        }
        if (column < fill_) return {Frame::Kind::text, {}, nullptr};
        return {};
    }
    // The cell as the value it stands for (a string for a text cell, null when missing).
    Value value(std::size_t row, std::size_t column) const;
    // The cell as Python's str() writes it ("" when missing).
    std::string text(std::size_t row, std::size_t column) const;
    // The row's cells as str() writes them.
    std::vector<std::string> texts(std::size_t row) const;

    // Every row read as `width` cells, those a short row lacks as empty texts.
    void fill_rows(std::size_t width) { fill_ = width; }
    // The widest row's width.
    std::size_t widest() const;

private:
    static Cell value_cell(const Value& v) {
        if (v.is_string()) return {Frame::Kind::text, v.get_ref<const std::string&>(), nullptr};
        if (v.is_null()) return {};
        return {Frame::Kind::other, {}, &v};
    }

    const Value* rows_ = nullptr;
    std::optional<PackedGrid> packed_;
    std::size_t fill_ = 0;
};

}  // namespace zanth_tessel::frame
