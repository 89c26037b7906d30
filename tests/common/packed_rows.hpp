#pragma once
// A grid of rows of strings (a Value) packed as the delimited-text loader packs its cells.
#include <string>

#include "support/packed_grid_builder.hpp"
#include "support/value.hpp"

namespace zt_test {

inline zanth_tessel::Value packed_rows(const zanth_tessel::Value& rows) {
    std::size_t text = 0, cells = 0;
    for (const auto& row : rows)
        for (const auto& cell : row) text += cell.get_ref<const std::string&>().size(), ++cells;
    zanth_tessel::PackedGridBuilder builder(text, cells, rows.size());
    for (const auto& row : rows)
        for (const auto& cell : row) builder.append_text(cell.get_ref<const std::string&>());
    for (const auto& row : rows) {
        for (const auto& cell : row) builder.end_cell(cell.get_ref<const std::string&>().size());
        builder.end_row();
    }
    return std::move(builder).finish();
}

}  // namespace zt_test
