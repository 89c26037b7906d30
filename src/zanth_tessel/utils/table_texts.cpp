/*
 * Renders a table result as one or more padded text tables, together with the rows each one
 * prints. Row types and content rows are walked in step: a header row after a non-header row
 * closes the current text table, and footer rows wait until their table closes. Column widths are
 * computed on demand and cached, and the cache is dropped when generated labels are fitted into
 * the stored widths. That step writes to the caller's table.
 */
#include "zanth_tessel/utils/table_texts.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/frame/render_budget.hpp"
#include "formats/html/table_grid.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/utils/html_constants.hpp"

namespace zanth_tessel::utils {
namespace {

using html_constants::TableConstants;

// The returned reference points into `mapping`, so it is usable only while that value lives and
// keeps the key.
const Value& required(const Value& mapping, std::string_view key) {
    if (!mapping.is_object() || !mapping.contains(key)) throw KeyError(std::string("'") + std::string(key) + "'");
    return mapping[std::string(key)];
}

std::int64_t table_text_width(const std::string& s) { return static_cast<std::int64_t>(text::length(s)); }

// The widths the columns are padded to (see table_texts). `labelled`: the table starts without a
// header row and gets "Data 1", "Data 2", ... as its first line.
std::vector<std::int64_t> table_padded_widths(const Value& width_values, const Value& content, bool labelled) {
    const auto cap = static_cast<std::int64_t>(frame::RenderBudget::kMaxPaddedWidth);
    std::vector<std::int64_t> out;
    for (const Value& w : width_values) out.push_back(w.get<std::int64_t>());
    std::vector<std::size_t> wide;
    for (std::size_t c = 0; c < out.size(); ++c)
        if (out[c] > cap) {
            wide.push_back(c);
            // With a cap of 100, a column stored as 250 whose cells are 12, 40 and 250 wide ends
            // up padded to 40. A labelled table starts from the label's width, 6 for "Data 1", so
            // narrower cells cannot push the padding below it.
            out[c] = labelled ? table_text_width("Data " + std::to_string(c + 1)) : 0;
        }
    if (wide.empty() || !content.is_array()) return out;
    for (const Value& row : content) {
        if (!row.is_array()) continue;
        for (std::size_t c : wide) {
            // Short rows and cells that are not strings are passed over here; cells() raises
            // TypeError for such a cell when its row is reached.
            if (c >= row.size() || !row[c].is_string()) continue;
            const std::int64_t width = table_text_width(row[c].get_ref<const std::string&>());
            if (width <= cap && width > out[c]) out[c] = width;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> table_texts(Value& table) {
    std::vector<std::string> texts;
    for (TextTable& text_table : text_tables(table)) texts.push_back(std::move(text_table.text));
    return texts;
}

std::vector<TextTable> text_tables(Value& table) {
    const Value& content = required(table, TableConstants::TABLE_CONTENT_KEY);
    const Value& meta = required(table, TableConstants::TABLE_META_KEY);
    const Value& row_types = required(meta, TableConstants::TABLE_ROW_TYPE_KEY);
    // Called only for its KeyError, before the mutable access below relies on the key.
    required(meta, TableConstants::MAX_CHAR_COUNT_PER_COLUMN);
    Value& width_values = table[std::string(TableConstants::TABLE_META_KEY)][std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)];

    // The padding of each column: its stored width, or, for a column wider than the renderer's
    // cap, the widest of its cells that fits the cap (the longer ones overflow). Made once, after
    // the generated labels have raised the stored widths.
    std::optional<std::vector<std::int64_t>> padding;
    auto widths = [&]() -> const std::vector<std::int64_t>& {
        if (!padding) {
            const bool labelled = !row_types.empty() && row_types.is_array() &&
                                  !(row_types[0].is_string() && row_types[0].get<std::string>() == TableConstants::HEADER);
            padding = table_padded_widths(width_values, content, labelled);
        }
        return *padding;
    };
    auto cells = [&](std::size_t idx) {
        if (!content.is_array() || idx >= content.size()) throw IndexError("list index out of range");
        std::vector<std::string> out;
        for (const Value& c : content[idx]) {
            if (!c.is_string()) throw TypeError("table cell is not a string");
            out.push_back(c.get<std::string>());
        }
        return out;
    };
    // A type that is not a string becomes empty: its row prints in place like a body row, but no
    // separator is put before it.
    auto type_at = [&](std::size_t idx) { return row_types[idx].is_string() ? row_types[idx].get<std::string>() : ""; };

    {
        html::TableGrid::TextTally rendered;
        // The size is charged before a row is printed, so a table over the bound fails before its
        // text is built. This also fills the width cache, from widths the labels have not yet
        // raised.
        html::TableGrid::charge_table_text(rendered, 0, 0, html::TableGrid::rendered_size(row_types.size() + 1, widths()), nullptr);
    }

    std::vector<TextTable> table_data;
    std::string result;
    Value rows = Value::array();
    auto print = [&](const std::vector<std::string>& row) {
        result += html::TableGrid::print_row(row, widths());
        // Separators go into `result` only, so `rows` holds just the cell rows, in print order.
        rows.push_back(Value(row));
    };
    std::vector<std::vector<std::string>> footer_rows;
    auto release_footers = [&] {
        for (const auto& footer : footer_rows) print(footer);
        footer_rows.clear();
    };
    auto finish = [&] {
        table_data.push_back(TextTable{std::move(result), std::move(rows)});
        // A moved-from value has no guaranteed content, so both are reset before the next table
        // appends to them.
        result.clear();
        rows = Value::array();
    };
    for (std::size_t idx = 0; idx < row_types.size(); ++idx) {
        std::string type = type_at(idx);
        if (idx == 0 && type != TableConstants::HEADER) {
            // The first row's cell count sets the number of labels: two cells give "Data 1" and
            // "Data 2", and a stored width of 4 rises to 6.
            std::size_t n = cells(0).size();
            std::vector<std::string> header;
            for (std::size_t k = 1; k <= n; ++k) {
                std::string label = "Data " + std::to_string(k);
                if (k - 1 >= width_values.size()) throw IndexError("list index out of range");
                auto length = static_cast<std::int64_t>(label.size());
                if (width_values[k - 1].get<std::int64_t>() < length) width_values[k - 1] = length;
                // The cache may hold widths from before this raise; dropping it makes the next
                // widths() call read the new ones.
                padding.reset();
                header.push_back(std::move(label));
            }
            print(header);
            result += html::TableGrid::print_table_separator(widths());
        }
        // Types header, body, footer, body, header, body give two tables: header, separator, body,
        // body, footer, and then header, separator, body. Consecutive header rows stay in one
        // table, with the separator after the last of them.
        if (idx > 0 && type == TableConstants::HEADER && type_at(idx - 1) != TableConstants::HEADER) {
            // Each text table ends with the footer rows met since its own header.
            release_footers();
            finish();
        }
        if (idx > 0 && (type == TableConstants::BODY || type == TableConstants::FOOTER) &&
            type_at(idx - 1) == TableConstants::HEADER)
            result += html::TableGrid::print_table_separator(widths());
        if (type == TableConstants::FOOTER) footer_rows.push_back(cells(idx));
        else print(cells(idx));
    }
    // Also runs when there are no row types, so the returned list has at least one table, in that
    // case with empty text and no rows.
    release_footers();
    finish();
    return table_data;
}

}  // namespace zanth_tessel::utils
