#pragma once
// The text tables of an HTML table result ({"table_meta": {"table_row_type",
// "max_char_count_per_column"}, "table_content"}), as the HTML loaders build it and the HTML
// parsers read it.
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::utils {

// Header rows, a separator, body rows, footer rows last; a table not starting with a header row
// gets "Data 1", "Data 2", ... (the result's widths are raised in place to fit them). Held footer
// rows end the text table in which they were met. KeyError for a missing key, IndexError for
// rows shorter than their types, TableTooLargeError when the rendering would pass the table bound.
std::vector<std::string> table_texts(Value& table);

// One text table and its rows in the order it prints them (the generated labels first when it
// has them), each row a list of cell texts: what a table element carries as its `raw_table`.
struct TextTable {
    std::string text;
    Value rows;
};
// table_texts with the rows of each text table.
std::vector<TextTable> text_tables(Value& table);

}  // namespace zanth_tessel::utils
