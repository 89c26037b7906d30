/*
 * Trims the blank border off each worksheet table and writes the table out again as Markdown. For
 * each element the parser takes the grid from the metadata, trims it in place, renders what is
 * left and puts the sheet name above it when that name says something. Trimming works on a
 * reference into the metadata, so the stored `raw_table` and the new text show the same cells.
 */
#include "zanth_tessel/parser/document/xlsx_parser.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "formats/frame/frame.hpp"
#include "formats/frame/markdown.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/parser/document/parser_utils.hpp"

namespace zanth_tessel::parser {

using model::Element;

namespace {

bool is_empty_cell(const Value& cell) { return cell.is_string() && cell.get_ref<const std::string&>().empty(); }

// A row without cells also counts as empty, so it is removed when it lies at the top or bottom.
bool is_empty_row(const Value& row) { return std::all_of(row.begin(), row.end(), is_empty_cell); }

// Every row has a first (`front`) or last cell and it is empty. A row without cells stops the
// trimming, so rows of unequal length never lose content.
bool is_empty_edge_column(const Value& grid, bool front) {
    return std::all_of(grid.begin(), grid.end(), [front](const Value& row) {
        return !row.empty() && is_empty_cell(front ? row.front() : row.back());
    });
}

// The grid a table element carries.
Value& grid_of(Element& e) {
    Value* grid = e.metadata.find("raw_table");
    if (grid == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'raw_table'");
    return *grid;
}

std::string render(const Value& grid) {
    std::vector<frame::Frame::Row> rows;
    rows.reserve(grid.size());
    for (const auto& row : grid) rows.emplace_back(row.begin(), row.end());
    return frame::to_markdown(frame::Frame::from_rows(std::move(rows)));
}

}  // namespace

Value XLSXParser::parse(const Value& loaded_elements, const Kwargs&) {
    auto elements = Element::from_list_dict(loaded_elements);
    const Regex default_sheet_name(xlsx_parser::DEFAULT_SHEET_NAME_PATTERN);
    std::vector<Element> kept;
    kept.reserve(elements.size());
    for (auto& e : elements) {
        Value& grid = _remove_empty_outer_cells(grid_of(e));
        if (grid.empty()) continue;  // nothing left to show
        e.text = render(grid);
        std::string sheet_name = parser_utils::metadata_text(e.metadata, "sheet_name");
        // A sheet named "Sales" puts "Sales" and a blank line before the table; "Sheet1" matches
        // the default pattern and adds nothing.
        if (!sheet_name.empty() && !default_sheet_name.match(sheet_name)) {
            e.text = sheet_name + "\n\n" + e.text;
            e.metadata.set("upper_table_caption", sheet_name);
        }
        kept.push_back(std::move(e));
    }
    return Element::to_list_dict(kept);
}

Value& XLSXParser::_remove_empty_outer_cells(Value& raw_table) {
    bool rows_are_arrays = raw_table.is_array() &&
                           std::all_of(raw_table.begin(), raw_table.end(), [](const Value& r) { return r.is_array(); });
    // The trimming below treats the grid and its rows as arrays, so the shape is checked first. A
    // grid without rows passes and is returned empty.
    if (!rows_are_arrays) throw TypeError("raw_table must be a list of rows, each a list of cells");
    auto& rows = raw_table.get_ref<Value::array_t&>();
    auto first = std::find_if_not(rows.begin(), rows.end(), is_empty_row);
    rows.erase(rows.begin(), first);
    while (!rows.empty() && is_empty_row(rows.back())) rows.pop_back();
    // The edge-column test is true for a grid without rows, so without this return the loops below
    // would never end.
    if (rows.empty()) return raw_table;
    // Ends because the first row now holds a cell that is not empty. For example, the rows ["",
    // "", ""] and ["", "a", ""] first lose the blank row, then one column on each side, leaving
    // [["a"]].
    while (is_empty_edge_column(raw_table, true))
        for (auto& row : rows) row.erase(row.begin());
    while (is_empty_edge_column(raw_table, false))
        for (auto& row : rows) row.erase(row.end() - 1);
    return raw_table;
}

}  // namespace zanth_tessel::parser
