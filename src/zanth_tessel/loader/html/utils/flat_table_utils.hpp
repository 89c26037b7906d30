#pragma once
// FlatTableUtils: the flat elements of one HTML table as grid tables. The row elements (tag path
// holding "tr", cells in "row_item" in dictionary form) are laid out on a grid with their row and
// column spans expanded, typed header, body or footer, and split into tables that each start with
// one (merged or generated) header row, body rows next and footer rows last.
//
// Spans read as TableUtils reads them (Python's int() first, else HTML's leading digits, clamped)
// and the grid is laid out by the same html::TableGrid: a grid over its kMaxSlots, or cell text
// over its kMaxTableTextBytes on the grid or over the page's budget, raises TableTooLargeError,
// which generate_tables lets through.
// Other failures are warnings on the module logger and give no tables.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/html/page_budget.hpp"
#include "formats/html/table_grid.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

using html::TableTooLargeError;

class FlatTableUtils {
public:
    using Grid = html::TableGrid::Grid;
    using Elements = std::vector<model::Element>;

    // `page`: the budget of the page the table belongs to, charged with its text; null for none.
    // `nested_text`: the text of the tables nested in its cells, counted already when they were
    // built: their first copy in the grid, the rendering and the raw grid is not counted again.
    explicit FlatTableUtils(html::PageBudget* page = nullptr, std::size_t nested_text = 0)
        : grid_(page), nested_text_(nested_text) {}

    // The tables of `content` (the row elements), or [] when there are none or a step fails.
    std::vector<Grid> generate_tables(const Elements& content);
    // (row elements, all other elements), each in the given order.
    std::pair<Elements, Elements> filter_table(Elements table_content) const;
    // (a copy of `table_element` whose "media" gained the items of every element of `elements`
    // whose text occurs in its text, those elements once each).
    std::pair<model::Element, Elements> find_and_update_table_media(const model::Element& table_element,
                                                                    const Elements& elements) const;

    // The steps, in calling order.
    Grid extract_table(const Elements& table_content);
    std::vector<std::string> extract_table_row_type(const Elements& table_content) const;
    std::vector<Grid> parse_table_data(Grid source_table, std::vector<std::string> table_row_types) const;

    std::int64_t colcount() const { return grid_.colcount(); }
    // Counts the rendering of a finished table against the same bounds as its grid.
    void charge_rendering(std::size_t rendering, std::size_t raw_grid);

private:
    html::TableGrid grid_;
    std::size_t nested_text_ = 0;
    std::size_t rendering_credit_ = 0;
    std::size_t raw_grid_credit_ = 0;
};

}  // namespace zanth_tessel::loader
