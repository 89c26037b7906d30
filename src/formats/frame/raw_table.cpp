/*
 * Gives access to a table's cells in place, whether they come from a packed grid or an array of
 * row arrays. The constructor settles which of the two is read, and the other methods go through
 * cell() and width(), so the fill width applies to them as well.
 */
#include "formats/frame/raw_table.hpp"

#include <algorithm>

#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::frame {
namespace {

// Gives rows_ something to point at for a null grid, so that size() needs no null check.
const Value kNoRows = Value::array();

}  // namespace

RawTable::RawTable(const Value& grid) {
    if (PackedGrid::is_packed(grid)) {
        packed_.emplace(grid);
        return;
    }
    if (grid.is_null()) {
        rows_ = &kNoRows;
        return;
    }
    if (!grid.is_array()) throw TypeError("raw_table must be a list of rows");
    // Checking every row up front lets width() and cell() index rows without testing their type
    // again.
    for (const auto& row : grid)
        if (!row.is_array()) throw TypeError("raw_table must be a list of rows");
    rows_ = &grid;
}

Value RawTable::value(std::size_t row, std::size_t column) const {
    const Cell c = cell(row, column);
    switch (c.kind) {
        case Frame::Kind::text: return std::string(c.text);
        case Frame::Kind::other: return *c.value;
        case Frame::Kind::missing: break;
    }
    return nullptr;
}

std::string RawTable::text(std::size_t row, std::size_t column) const {
    const Cell c = cell(row, column);
    switch (c.kind) {
        case Frame::Kind::text: return std::string(c.text);
        case Frame::Kind::other: return py::str(*c.value);
        case Frame::Kind::missing: break;
    }
    return "";
}

std::vector<std::string> RawTable::texts(std::size_t row) const {
    std::vector<std::string> out;
    out.reserve(width(row));
    for (std::size_t c = 0; c < width(row); ++c) out.push_back(text(row, c));
    return out;
}

std::size_t RawTable::widest() const {
    std::size_t most = 0;
    for (std::size_t r = 0; r < size(); ++r) most = std::max(most, width(r));
    return most;
}

}  // namespace zanth_tessel::frame
