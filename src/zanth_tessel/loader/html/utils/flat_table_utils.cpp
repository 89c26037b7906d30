#include "zanth_tessel/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zanth_tessel::loader {
namespace {

std::shared_ptr<zanth_core::Logger> logger() {
    static const std::shared_ptr<zanth_core::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.flat_table_utils");
    return instance;
}

const Value kEmptyList = Value::array();

const Value& list_at(const Value& metadata, const char* key) {
    if (!metadata.is_object()) return kEmptyList;
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_array() ? *it : kEmptyList;
}

bool holds(const Value& list, std::string_view tag) {
    return std::any_of(list.begin(), list.end(), [&](const Value& t) { return t.is_string() && t == tag; });
}

// The cells of a row element (its "row_item", null when it has none); KeyError when absent.
const Value& row_cells(const Value* cells) {
    if (cells == nullptr) throw KeyError("'row_item'");
    if (!cells->is_array()) throw TypeError("row_item is not a list");
    return *cells;
}

std::int64_t cell_span(const Value& cell, const char* key, std::int64_t limit) {
    const Value& metadata = cell.is_object() && cell.contains("metadata") ? cell["metadata"] : kEmptyList;
    if (!metadata.is_object() || !metadata.contains(key)) return 1;
    const Value& raw = metadata[key];
    // A negative number reads as its text does ("-2" reads as 1), never as "to the end".
    if (raw.is_number_integer()) {
        std::int64_t value = raw.is_number_unsigned() && raw.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)
                                 ? limit
                                 : raw.get<std::int64_t>();
        return value < 0 ? 1 : std::min(value, limit);
    }
    if (!raw.is_string()) throw TypeError(std::string(key) + " is not text");
    return TableUtils::read_span_text(raw.get<std::string>(), limit);
}

std::string cell_text(const Value& cell) {
    if (!cell.is_object() || !cell.contains("text") || !cell["text"].is_string()) throw TypeError("cell text is not text");
    return cell["text"].get<std::string>();
}

}  // namespace

std::vector<FlatTableUtils::Grid> FlatTableUtils::generate_tables(const Elements& content) {
    try {
        Grid grid = extract_table(content);
        return parse_table_data(std::move(grid), extract_table_row_type(content));
    } catch (const TableTooLargeError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in generate_elements: %s", e.what());
        return {};
    }
}

std::pair<FlatTableUtils::Elements, FlatTableUtils::Elements> FlatTableUtils::filter_table(Elements table_content) const {
    Elements rows, others;
    for (model::Element& element : table_content) {
        const Value* tags = element.metadata.find("html_tags");
        bool is_row = tags != nullptr && tags->is_array() && holds(*tags, "tr");
        (is_row ? rows : others).push_back(std::move(element));
    }
    return {std::move(rows), std::move(others)};
}

FlatTableUtils::Grid FlatTableUtils::extract_table(const Elements& table_content) {
    colcount_ = 0;
    slot_writes_ = 0;
    text_ = {};
    grid_credit_ = rendering_credit_ = raw_grid_credit_ = nested_text_;
    // The rows' cells are read where they lie: no row record is copied.
    std::vector<const Value*> rows;
    rows.reserve(table_content.size());
    for (const model::Element& row : table_content) rows.push_back(row.metadata.find("row_item"));
    Grid grid = create_table_placeholder(rows);
    populate_table(grid, rows);
    return grid;
}

void FlatTableUtils::update_col_count(const Value& cells, std::size_t carried_spans) {
    std::int64_t demand = 0;
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
        std::int64_t span = cell_span(cells[i], "colspan", TableUtils::kMaxColspan);
        demand += span == 0 ? 1 : span;
    }
    if (!cells.empty()) demand += 1;
    demand += static_cast<std::int64_t>(carried_spans);
    colcount_ = std::max(colcount_, demand);
}

FlatTableUtils::Grid FlatTableUtils::create_table_placeholder(const std::vector<const Value*>& rows) {
    // Cells spanning down from rows above, by the row they stop before (a min-heap).
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> carried;
    const auto row_count = static_cast<std::int64_t>(rows.size());
    for (std::int64_t r = 0; r < row_count; ++r) {
        while (!carried.empty() && carried.top() <= r) carried.pop();
        const Value& cells = row_cells(rows[static_cast<std::size_t>(r)]);
        update_col_count(cells, carried.size());
        for (const Value& cell : cells) {
            std::int64_t span = cell_span(cell, "rowspan", TableUtils::kMaxRowspan);
            if (span == 0) span = row_count - r;
            if (span > 1) carried.push(r + span);
        }
    }
    if (static_cast<std::size_t>(colcount_) * rows.size() > TableUtils::kMaxSlots)
        throw TableTooLargeError("HTML table of " + std::to_string(rows.size()) + " rows and " +
                                 std::to_string(colcount_) + " columns exceeds " +
                                 std::to_string(TableUtils::kMaxSlots) + " slots");
    return Grid(rows.size(), std::vector<std::string>(static_cast<std::size_t>(colcount_)));
}

void FlatTableUtils::widen(Grid& table, std::int64_t columns) {
    if (static_cast<std::size_t>(columns) * table.size() > TableUtils::kMaxSlots)
        throw TableTooLargeError("HTML table of " + std::to_string(table.size()) + " rows and " +
                                 std::to_string(columns) + " columns exceeds " +
                                 std::to_string(TableUtils::kMaxSlots) + " slots");
    colcount_ = columns;
    for (auto& row : table) row.resize(static_cast<std::size_t>(columns));
}

FlatTableUtils::Grid& FlatTableUtils::populate_table(Grid& table, const std::vector<const Value*>& rows) {
    rowspans_.clear();
    const auto row_count = static_cast<std::int64_t>(rows.size());
    try {
        for (std::int64_t row = 0; row < row_count; ++row) {
            const Value& cells = row_cells(rows[static_cast<std::size_t>(row)]);
            std::int64_t span_offset = 0;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                std::int64_t col = static_cast<std::int64_t>(i) + span_offset;
                for (auto it = rowspans_.find(col); it != rowspans_.end() && it->second != 0; it = rowspans_.find(col)) {
                    ++span_offset;
                    ++col;
                }
                // The estimate may be short when a row span holds several columns: the grid takes
                // the cell's start column in rather than drop the cell.
                if (col >= colcount_) widen(table, col + 1);
                std::int64_t rowspan = cell_span(cells[i], "rowspan", TableUtils::kMaxRowspan);
                if (rowspan == 0) rowspan = row_count - row;
                rowspans_[col] = rowspan;
                std::int64_t colspan = cell_span(cells[i], "colspan", TableUtils::kMaxColspan);
                if (colspan == 0) colspan = colcount_ - col;
                span_offset += colspan - 1;
                populate_table_cell(table, cell_text(cells[i]), row, col, rowspan, colspan);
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
        logger()->warning("Error in _populate_table: %s", e.what());
    }
    return table;
}

void FlatTableUtils::populate_table_cell(Grid& table, const std::string& value, std::int64_t row, std::int64_t col,
                                         std::int64_t rowspan, std::int64_t colspan) {
    const auto rows = static_cast<std::int64_t>(table.size());
    std::int64_t row_end = std::min(rows, row + std::max<std::int64_t>(rowspan, 0));
    std::int64_t col_end = std::min(colcount_, col + std::max<std::int64_t>(colspan, 0));
    if (row_end <= row || col_end <= col || col < 0) return;
    slot_writes_ += static_cast<std::size_t>((row_end - row) * (col_end - col));
    if (slot_writes_ > TableUtils::kMaxSlotWrites)
        throw TableTooLargeError("HTML table spans write more than " + std::to_string(TableUtils::kMaxSlotWrites) +
                                 " slots");
    const auto slots = static_cast<std::size_t>((row_end - row) * (col_end - col));
    const std::size_t nested = std::min(grid_credit_, value.size());
    grid_credit_ -= nested;
    TableUtils::charge_table_text(text_, value.size() - nested, value.size() * (slots - 1), 0, page_);
    for (std::int64_t r = row; r < row_end; ++r)
        for (std::int64_t c = col; c < col_end; ++c) table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = value;
    for (std::int64_t c = col; c < col_end; ++c) rowspans_[c] = rowspan;
}

void FlatTableUtils::charge_rendering(std::size_t rendering, std::size_t raw_grid) {
    const std::size_t nested_rendering = std::min(rendering_credit_, rendering);
    const std::size_t nested_raw = std::min(raw_grid_credit_, raw_grid);
    rendering_credit_ -= nested_rendering;
    raw_grid_credit_ -= nested_raw;
    TableUtils::charge_table_text(text_, 0, 0, rendering - nested_rendering + raw_grid - nested_raw, page_);
}

std::vector<std::string> FlatTableUtils::extract_table_row_type(const Elements& table_content) const {
    std::vector<std::string> types;
    for (const model::Element& row : table_content) {
        const Value* tags_value = row.metadata.find("html_tags");
        const Value* cells_value = row.metadata.find("row_item");
        const Value& tags = tags_value != nullptr && tags_value->is_array() ? *tags_value : kEmptyList;
        const Value& cells = cells_value != nullptr && cells_value->is_array() ? *cells_value : kEmptyList;
        if (holds(tags, "thead")) {
            types.emplace_back("header");
        } else if (holds(tags, "tfoot")) {
            types.emplace_back("footer");
        } else {
            bool all_th = std::all_of(cells.begin(), cells.end(), [](const Value& cell) {
                return holds(list_at(cell.is_object() && cell.contains("metadata") ? cell["metadata"] : kEmptyList,
                                     "html_tags"),
                             "th");
            });
            types.emplace_back(all_th ? "header" : "body");
        }
    }
    return types;
}

std::vector<FlatTableUtils::Grid> FlatTableUtils::parse_table_data(Grid source_table,
                                                                   std::vector<std::string> table_row_types) const {
    std::vector<Grid> table_data;
    if (table_row_types.empty()) return table_data;
    if (table_row_types.front() != "header") {
        std::vector<std::string> header_row;
        std::size_t width = source_table.empty() ? 0 : source_table.front().size();
        for (std::size_t k = 1; k <= width; ++k) header_row.push_back("Data " + std::to_string(k));
        table_row_types.insert(table_row_types.begin(), "header");
        source_table.insert(source_table.begin(), std::move(header_row));
    }
    Grid header_rows, body_rows, footer_rows;
    auto append_table = [&] {
        Grid table;
        for (Grid* part : {&header_rows, &body_rows, &footer_rows})
            for (auto& row : *part) table.push_back(std::move(row));
        table_data.push_back(std::move(table));
        header_rows.clear();
        body_rows.clear();
        footer_rows.clear();
    };
    auto append_header = [&](std::vector<std::string> row) {
        if (header_rows.empty()) {
            header_rows.push_back(std::move(row));
            return;
        }
        std::vector<std::string>& held = header_rows.front();
        std::vector<std::string> merged;
        std::size_t n = std::min(held.size(), row.size());
        for (std::size_t i = 0; i < n; ++i) merged.push_back(held[i] + "\n" + row[i]);
        held = std::move(merged);
    };
    for (std::size_t idx = 0; idx < table_row_types.size(); ++idx) {
        if (idx >= source_table.size()) throw IndexError("list index out of range");
        const std::string& row_type = table_row_types[idx];
        std::vector<std::string>& row = source_table[idx];
        if (row_type == "header") {
            if (idx > 0 && table_row_types[idx - 1] != "header") append_table();
            append_header(std::move(row));
        } else if (row_type == "footer") {
            footer_rows.push_back(std::move(row));
        } else {
            body_rows.push_back(std::move(row));
        }
    }
    append_table();
    return table_data;
}

std::pair<model::Element, FlatTableUtils::Elements> FlatTableUtils::find_and_update_table_media(
    const model::Element& table_element, const Elements& elements) const {
    model::Element updated = table_element;
    Elements images;
    for (const model::Element& element : elements) {
        if (updated.text.find(element.text) == std::string::npos) continue;
        Value element_dict = element.metadata.to_dict();
        bool listed = std::any_of(images.begin(), images.end(), [&](const model::Element& image) {
            return image.text == element.text && image.structure == element.structure &&
                   py::equal(image.metadata.to_dict(), element_dict);
        });
        if (!listed) images.push_back(element);
        if (!updated.metadata.contains("media")) updated.metadata.set("media", Value::array());
        Value* media = updated.metadata.find("media");
        const Value* items = element.metadata.find("media");
        if (items == nullptr || !items->is_array() || !media->is_array()) continue;
        for (const Value& item : *items)
            if (std::none_of(media->begin(), media->end(), [&](const Value& held) { return py::equal(held, item); }))
                media->push_back(item);
    }
    return {std::move(updated), std::move(images)};
}

}  // namespace zanth_tessel::loader
