#include "zanth_tessel/loader/html/utils/table_utils.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "formats/html/selectors.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/python_int.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/utils/html_constants.hpp"

namespace zanth_tessel::loader {
namespace {

using utils::html_constants::TableConstants;

std::shared_ptr<zanth_core::Logger> logger() {
    static const std::shared_ptr<zanth_core::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.table_utils");
    return instance;
}

// HTML's reading of a non-negative integer: leading blanks, an optional "+", the leading
// digits; nothing readable gives `fallback`.
std::int64_t html_leading_digits(const std::string& s, std::int64_t fallback, std::int64_t limit) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = std::min<std::int64_t>(limit, value * 10 + (s[i] - '0'));
    return value;
}

Value string_array(const std::vector<std::string>& v) {
    Value out = Value::array();
    for (const auto& s : v) out.push_back(s);
    return out;
}

const Value& required(const Value& mapping, std::string_view key) {
    if (!mapping.is_object() || !mapping.contains(key)) throw KeyError(std::string("'") + std::string(key) + "'");
    return mapping[std::string(key)];
}

}  // namespace

std::int64_t TableUtils::read_span(const html::Node& cell, const char* attribute, std::int64_t limit) {
    return read_span_text(cell.attribute(attribute), limit);
}

std::int64_t TableUtils::read_span_text(const std::optional<std::string>& raw, std::int64_t limit) {
    if (!raw) return 1;
    py::ParsedInt parsed = py::parse_int(*raw);
    if (parsed.ok() && parsed.value >= 0) return std::min(parsed.value, limit);
    if (parsed.status == py::ParsedInt::Status::overflow && text::strip(*raw).rfind('-', 0) != 0) return limit;
    return html_leading_digits(*raw, 1, limit);
}

std::string TableUtils::TextTally::cause() const {
    if (repeated >= written && repeated >= rendered) return "spanning cells repeat their text in every slot they cover";
    if (rendered > written) return "its text rendering pads every column to its widest cell";
    return "its cells hold that much text";
}

void TableUtils::charge_table_text(TextTally& tally, std::size_t written, std::size_t repeated, std::size_t rendered,
                                   html::PageBudget* page) {
    const std::string of_page = page != nullptr && !page->name().empty() ? " of " + page->name() : "";
    tally.written += written;
    tally.repeated += repeated;
    tally.rendered += rendered;
    if (tally.total() > kMaxTableTextBytes)
        throw TableTooLargeError("HTML table" + of_page + " holds more than " + std::to_string(kMaxTableTextBytes) +
                                 " bytes of cell text (" + tally.cause() + ")");
    if (page != nullptr && !page->charge_table_text(written + repeated + rendered))
        throw TableTooLargeError("HTML tables" + of_page + " hold more than " +
                                 std::to_string(html::PageBudget::kMaxTableTextBytes) +
                                 " bytes of cell text (in the table that went over, " + tally.cause() + ")");
}

std::size_t TableUtils::rendered_size(std::size_t rows, const std::vector<std::int64_t>& widths) {
    std::size_t line = 2;  // "|" and the line feed
    for (std::int64_t w : widths) line += static_cast<std::size_t>(std::max<std::int64_t>(w, 0)) + 3;
    return (rows + 1) * line;  // the separator line too
}

html::NodeList TableUtils::rows() const { return table_selector_.xpath(html::selectors::kTableRows); }

Value TableUtils::get_table() {
    try {
        Grid grid = extract_table();
        Value meta = Value::object();
        meta[std::string(TableConstants::TABLE_ROW_TYPE_KEY)] = string_array(extract_table_row_type());
        std::vector<std::int64_t> max_widths = extract_max_char_count(grid);
        // The padded text rendering of the grid counts too: a long cell widens its whole column.
        charge_table_text(text_, 0, 0, rendered_size(grid.size(), max_widths), table_selector_.budget());
        Value widths = Value::array();
        for (std::int64_t w : max_widths) widths.push_back(w);
        meta[std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)] = std::move(widths);
        Value content = Value::array();
        for (const auto& row : grid) content.push_back(string_array(row));
        Value result = Value::object();
        result[std::string(TableConstants::TABLE_META_KEY)] = std::move(meta);
        result[std::string(TableConstants::TABLE_CONTENT_KEY)] = std::move(content);
        return result;
    } catch (const TableTooLargeError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in get_table: %s", e.what());
        Value result = Value::object();
        result[std::string(TableConstants::TABLE_META_KEY)] = Value::object();
        result[std::string(TableConstants::TABLE_CONTENT_KEY)] = Value::array();
        return result;
    }
}

TableUtils::Grid TableUtils::extract_table() {
    colcount_ = 0;
    slot_writes_ = 0;
    text_ = {};
    html::NodeList table_rows = rows();
    Grid grid = create_table_array(table_rows);
    extract_content(grid, table_rows);
    return grid;
}

void TableUtils::update_col_count(const html::NodeList& row_cells, std::size_t carried_spans) {
    std::int64_t demand = 0;
    for (std::size_t i = 0; i + 1 < row_cells.size(); ++i) {
        std::int64_t span = read_span(row_cells[i], "colspan", kMaxColspan);
        demand += span == 0 ? 1 : span;
    }
    if (!row_cells.empty()) demand += 1;
    demand += static_cast<std::int64_t>(carried_spans);
    colcount_ = std::max(colcount_, demand);
}

TableUtils::Grid TableUtils::create_table_array(const html::NodeList& table_rows) {
    // Cells spanning down from rows above, by the row they stop before (a min-heap).
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> carried;
    const auto row_count = static_cast<std::int64_t>(table_rows.size());
    for (std::int64_t r = 0; r < row_count; ++r) {
        while (!carried.empty() && carried.top() <= r) carried.pop();
        html::NodeList cells = table_rows[static_cast<std::size_t>(r)].xpath(html::selectors::kRowCells);
        update_col_count(cells, carried.size());
        for (const html::Node& cell : cells) {
            std::int64_t span = read_span(cell, "rowspan", kMaxRowspan);
            if (span == 0) span = row_count - r;
            if (span > 1) carried.push(r + span);
        }
    }
    if (static_cast<std::size_t>(colcount_) * table_rows.size() > kMaxSlots)
        throw TableTooLargeError("HTML table of " + std::to_string(table_rows.size()) + " rows and " +
                                 std::to_string(colcount_) + " columns exceeds " + std::to_string(kMaxSlots) + " slots");
    return Grid(table_rows.size(), std::vector<std::string>(static_cast<std::size_t>(colcount_)));
}

void TableUtils::widen(Grid& table, std::int64_t columns) {
    if (static_cast<std::size_t>(columns) * table.size() > kMaxSlots)
        throw TableTooLargeError("HTML table of " + std::to_string(table.size()) + " rows and " +
                                 std::to_string(columns) + " columns exceeds " + std::to_string(kMaxSlots) + " slots");
    colcount_ = columns;
    for (auto& row : table) row.resize(static_cast<std::size_t>(columns));
}

TableUtils::Grid& TableUtils::extract_content(Grid& table, const html::NodeList& table_rows) {
    rowspans_.clear();
    const auto row_count = static_cast<std::int64_t>(table_rows.size());
    try {
        for (std::int64_t row = 0; row < row_count; ++row) {
            html::NodeList cells = table_rows[static_cast<std::size_t>(row)].xpath(html::selectors::kRowCells);
            std::int64_t span_offset = 0;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                std::int64_t col = static_cast<std::int64_t>(i) + span_offset;
                for (auto it = rowspans_.find(col); it != rowspans_.end() && it->second != 0; it = rowspans_.find(col)) {
                    ++span_offset;
                    ++col;
                }
                // A cell never falls off the grid: the estimate may be short when a row span
                // holds several columns, so the grid takes the cell's start column in.
                if (col >= colcount_) widen(table, col + 1);
                std::int64_t rowspan = read_span(cells[i], "rowspan", kMaxRowspan);
                if (rowspan == 0) rowspan = row_count - row;
                rowspans_[col] = rowspan;
                std::int64_t colspan = read_span(cells[i], "colspan", kMaxColspan);
                if (colspan == 0) colspan = colcount_ - col;
                span_offset += colspan - 1;
                populate_table_cells(table, cell_text(cells[i]), row, col, rowspan, colspan);
            }
            std::map<std::int64_t, std::int64_t> next;
            for (const auto& [column, count] : rowspans_)
                if (count > 1) next.emplace(column, count - 1);
            rowspans_ = std::move(next);
        }
    } catch (const TableTooLargeError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in _extract_content: %s", e.what());
    }
    return table;
}

void TableUtils::populate_table_cells(Grid& table, const std::string& value, std::int64_t row, std::int64_t col,
                                      std::int64_t rowspan, std::int64_t colspan) {
    const auto rows = static_cast<std::int64_t>(table.size());
    std::int64_t row_end = std::min(rows, row + std::max<std::int64_t>(rowspan, 0));
    std::int64_t col_end = std::min(colcount_, col + std::max<std::int64_t>(colspan, 0));
    if (row_end <= row || col_end <= col || col < 0) return;
    slot_writes_ += static_cast<std::size_t>((row_end - row) * (col_end - col));
    if (slot_writes_ > kMaxSlotWrites)
        throw TableTooLargeError("HTML table spans write more than " + std::to_string(kMaxSlotWrites) + " slots");
    const auto slots = static_cast<std::size_t>((row_end - row) * (col_end - col));
    charge_table_text(text_, value.size(), value.size() * (slots - 1), 0, table_selector_.budget());
    for (std::int64_t r = row; r < row_end; ++r)
        for (std::int64_t c = col; c < col_end; ++c) table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = value;
    for (std::int64_t c = col; c < col_end; ++c) rowspans_[c] = rowspan;
}

namespace {

// Elements that stand apart from their neighbours on the page: a line break, a block.
bool parts_words(std::string_view name) {
    static constexpr std::string_view kParting[] = {
        "br",     "p",      "div",     "li",      "ul",    "ol",     "dl",       "dt",     "dd",     "h1",
        "h2",     "h3",     "h4",      "h5",      "h6",    "pre",    "blockquote", "hr",   "section", "article",
        "aside",  "header", "footer",  "nav",     "address", "figure", "figcaption", "main", "form",  "fieldset",
        "legend", "details", "summary", "table",  "caption", "thead", "tbody",    "tfoot",  "tr",     "td",
        "th"};
    for (std::string_view parting : kParting)
        if (name == parting) return true;
    return false;
}

// The text of `node`'s children as the page shows it: text as written (character references
// decoded once), a parting element between blanks.
void append_shown_text(const html::Node& node, std::string& out) {
    for (const html::Node& child : node.children()) {
        std::optional<std::string> name = child.name();
        if (!name) {
            out += child.text();
            continue;
        }
        bool parts = parts_words(*name);
        if (parts) out += ' ';
        append_shown_text(child, out);
        if (parts) out += ' ';
    }
}

}  // namespace

std::string TableUtils::cell_text(const html::Node& cell) {
    // The pieces keep the white space between them: "Total <b>12</b> kg" is "Total 12 kg", not
    // "Total12kg". Read from the tree, not by stripping tags from markup, which would take
    // "a<b and c>d" for a tag and keep "&lt;" as written. A table inside the cell stays markup.
    std::string out;
    for (const html::Node& child : cell.children()) {
        std::optional<std::string> name = child.name();
        if (!name) {
            out += child.text();
        } else if (*name == "table") {
            out += ' ';
            out += child.outer_html();
            out += ' ';
        } else {
            bool parts = parts_words(*name);
            if (parts) out += ' ';
            append_shown_text(child, out);
            if (parts) out += ' ';
        }
    }
    return StringUtils::clean_text(out);
}

std::vector<std::string> TableUtils::extract_table_row_type() {
    std::vector<std::string> out;
    for (const html::Node& row : rows()) out.push_back(get_row_type(row));
    return out;
}

std::string TableUtils::get_row_type(const html::Node& row) const {
    html::Node parent = row.parent();
    std::string parent_name = parent.name().value_or("");
    if (parent_name.rfind("thead", 0) == 0) return std::string(TableConstants::HEADER);
    if (parent_name.rfind("tfoot", 0) == 0) return std::string(TableConstants::FOOTER);
    bool all_th = true;
    for (const html::Node& cell : row.xpath(html::selectors::kDescendantCells))
        if (cell.name().value_or("") != "th") all_th = false;
    return std::string(all_th ? TableConstants::HEADER : TableConstants::BODY);
}

std::vector<std::int64_t> TableUtils::extract_max_char_count(const Grid& table) const {
    std::vector<std::int64_t> widths;
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto length = static_cast<std::int64_t>(text::length(row[i]));
            if (i >= widths.size()) widths.push_back(length);
            else widths[i] = std::max(widths[i], length);
        }
    }
    return widths;
}

std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) {
    std::string line = "|";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '|';
        std::int64_t width = i < col_size.size() ? col_size[i] : 0;
        line += ' ';
        line += row[i];
        auto length = static_cast<std::int64_t>(text::length(row[i]));
        if (length < width) line.append(static_cast<std::size_t>(width - length), ' ');
        line += ' ';
    }
    line += "|\n";
    return line;
}

std::string TableUtils::print_table_separator(const std::vector<std::int64_t>& row) {
    std::string line = "|";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '|';
        line.append(static_cast<std::size_t>(std::max<std::int64_t>(row[i] + 2, 0)), '-');
    }
    line += "|\n";
    return line;
}

std::vector<std::string> TableUtils::convert_to_texts(Value& table) {
    const Value& content = required(table, TableConstants::TABLE_CONTENT_KEY);
    const Value& meta = required(table, TableConstants::TABLE_META_KEY);
    const Value& row_types = required(meta, TableConstants::TABLE_ROW_TYPE_KEY);
    required(meta, TableConstants::MAX_CHAR_COUNT_PER_COLUMN);
    Value& width_values = table[std::string(TableConstants::TABLE_META_KEY)][std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)];

    auto widths = [&] {
        std::vector<std::int64_t> out;
        for (const Value& w : width_values) out.push_back(w.get<std::int64_t>());
        return out;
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
    auto type_at = [&](std::size_t idx) { return row_types[idx].is_string() ? row_types[idx].get<std::string>() : ""; };

    {
        TextTally rendered;
        charge_table_text(rendered, 0, 0, rendered_size(row_types.size() + 1, widths()), nullptr);
    }

    std::vector<std::string> table_data;
    std::string result;
    std::vector<std::vector<std::string>> footer_rows;
    auto release_footers = [&] {
        for (const auto& footer : footer_rows) result += print_row(footer, widths());
        footer_rows.clear();
    };
    for (std::size_t idx = 0; idx < row_types.size(); ++idx) {
        std::string type = type_at(idx);
        if (idx == 0 && type != TableConstants::HEADER) {
            std::size_t n = cells(0).size();
            std::vector<std::string> header;
            for (std::size_t k = 1; k <= n; ++k) {
                std::string label = "Data " + std::to_string(k);
                if (k - 1 >= width_values.size()) throw IndexError("list index out of range");
                auto length = static_cast<std::int64_t>(label.size());
                if (width_values[k - 1].get<std::int64_t>() < length) width_values[k - 1] = length;
                header.push_back(std::move(label));
            }
            result += print_row(header, widths());
            result += print_table_separator(widths());
        }
        if (idx > 0 && type == TableConstants::HEADER && type_at(idx - 1) != TableConstants::HEADER) {
            // Each text table ends with the footer rows met since its own header.
            release_footers();
            table_data.push_back(std::move(result));
            result.clear();
        }
        if (idx > 0 && (type == TableConstants::BODY || type == TableConstants::FOOTER) &&
            type_at(idx - 1) == TableConstants::HEADER)
            result += print_table_separator(widths());
        if (type == TableConstants::FOOTER) footer_rows.push_back(cells(idx));
        else result += print_row(cells(idx), widths());
    }
    release_footers();
    table_data.push_back(std::move(result));
    return table_data;
}

}  // namespace zanth_tessel::loader
