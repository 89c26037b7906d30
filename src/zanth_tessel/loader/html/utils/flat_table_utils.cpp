/*
 * Turns the row elements of one HTML table into plain text grids. generate_tables drives the work:
 * extract_table lays the cells out through adapters that let the grid read element metadata in
 * place, extract_table_row_type names a type for each row, and parse_table_data walks both by the
 * same index to cut the grid into tables. The grid and the two text credits are state kept between
 * calls, so charge_rendering belongs after the extract_table call of the same table. Size and
 * cancellation errors pass through to the caller, while other standard exceptions end in a logged
 * warning.
 */
#include "zanth_tessel/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>
#include <optional>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::loader {
namespace {

std::shared_ptr<zanth_tessel::logging::Logger> logger() {
    static const std::shared_ptr<zanth_tessel::logging::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.flat_table_utils");
    return instance;
}

// Lives as long as the program, so helpers can return a reference to it when a key is missing. It
// is an array and not an object, which is why cell_span reads it as "no metadata" and answers 1.
const Value kEmptyList = Value::array();

const Value& list_at(const Value& metadata, const char* key) {
    if (!metadata.is_object()) return kEmptyList;
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_array() ? *it : kEmptyList;
}

// Entries that are not strings are passed over rather than raising an error.
bool holds(const Value& list, std::string_view tag) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Value& t) { return t.is_string() && t.get_ref<const std::string&>() == tag; });
}

// The cells of a row element (its "row_item", null when it has none); KeyError when absent.
const Value& row_cells(const Value* cells) {
    // ElementRows stores a null pointer for a row without the key, so the error appears when that
    // row is read, not when the adapter is built.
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
        // An unsigned number above the limit is clamped before the conversion, because one too
        // large for int64 could turn negative and then read as 1. With a limit of 1000, 5000 gives
        // 1000, -2 gives 1, and 0 stays 0.
        std::int64_t value = raw.is_number_unsigned() && raw.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)
                                 ? limit
                                 : raw.get<std::int64_t>();
        return value < 0 ? 1 : std::min(value, limit);
    }
    if (!raw.is_string()) throw TypeError(std::string(key) + " is not text");
    return html::TableGrid::read_span_text(raw.get<std::string>(), limit);
}

std::string cell_text(const Value& cell) {
    if (!cell.is_object() || !cell.contains("text") || !cell["text"].is_string()) throw TypeError("cell text is not text");
    return cell["text"].get<std::string>();
}

// The cells of a row element ("row_item" in dictionary form).
class ElementCells : public html::TableGrid::Cells {
public:
    explicit ElementCells(const Value& cells) : cells_(cells) {}
    std::size_t size() const override { return cells_.size(); }
    std::int64_t span(std::size_t cell, const char* name, std::int64_t limit) const override {
        return cell_span(cells_[cell], name, limit);
    }
    std::string text(std::size_t cell) const override { return cell_text(cells_[cell]); }

private:
    const Value& cells_;
};

// The row elements, read where they lie: no row record is copied.
class ElementRows : public html::TableGrid::Rows {
public:
    explicit ElementRows(const std::vector<model::Element>& rows) {
        rows_.reserve(rows.size());
        // These pointers lead into the metadata of the caller's elements, so the vector must
        // outlive this adapter and stay unchanged while it is in use.
        for (const model::Element& row : rows) rows_.push_back(row.metadata.find("row_item"));
    }
    std::size_t size() const override { return rows_.size(); }
    const html::TableGrid::Cells& row(std::size_t r) override {
        // One slot serves all rows: the reference returned for a row is good only until the next
        // call of row().
        row_.emplace(row_cells(rows_[r]));
        return *row_;
    }

private:
    std::vector<const Value*> rows_;
    std::optional<ElementCells> row_;
};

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

// Takes the elements by value so that each can be moved into its list; a caller that moves its
// vector in avoids the copy.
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
    // Grid and credits start afresh for each table, so one object can handle several in turn
    // without carrying counts over.
    grid_.reset(nested_text_);
    rendering_credit_ = raw_grid_credit_ = nested_text_;
    ElementRows rows(table_content);
    Grid grid = grid_.create_table_array(rows);
    try {
        // A failure here is logged and the grid is returned as populate left it, so
        // generate_tables still goes on to type and split the rows. A failure in
        // create_table_array above is not caught here and leaves generate_tables with no tables.
        grid_.populate(grid, rows);
    } catch (const TableTooLargeError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warning("Error in _populate_table: %s", e.what());
    }
    return grid;
}

// Charges only the text beyond what nested tables have already paid for, with a separate credit
// for each of the two sizes. With nested text of 100, a rendering of 150 and a raw grid of 80, the
// charge is 50 + 0, and credits of 0 and 20 remain for a later call. Taking the minimum first
// keeps the unsigned subtractions from wrapping.
void FlatTableUtils::charge_rendering(std::size_t rendering, std::size_t raw_grid) {
    const std::size_t nested_rendering = std::min(rendering_credit_, rendering);
    const std::size_t nested_raw = std::min(raw_grid_credit_, raw_grid);
    rendering_credit_ -= nested_rendering;
    raw_grid_credit_ -= nested_raw;
    grid_.charge(0, 0, rendering - nested_rendering + raw_grid - nested_raw);
}

std::vector<std::string> FlatTableUtils::extract_table_row_type(const Elements& table_content) const {
    std::vector<std::string> types;
    for (const model::Element& row : table_content) {
        const Value* tags_value = row.metadata.find("html_tags");
        const Value* cells_value = row.metadata.find("row_item");
        const Value& tags = tags_value != nullptr && tags_value->is_array() ? *tags_value : kEmptyList;
        const Value& cells = cells_value != nullptr && cells_value->is_array() ? *cells_value : kEmptyList;
        // The section tag decides before the cells are looked at, so a thead row of plain td cells
        // is still a header.
        if (holds(tags, "thead")) {
            types.emplace_back("header");
        } else if (holds(tags, "tfoot")) {
            types.emplace_back("footer");
        } else {
            // A row without cells counts as a header too, since all_of is true for an empty list.
            // A single cell without "th" makes the row a body row.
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
    // A table must open with a header, so one is made up from the width of the first row: three
    // columns give "Data 1", "Data 2", "Data 3". It goes into both lists at the front, which keeps
    // row and type at the same index.
    if (table_row_types.front() != "header") {
        std::vector<std::string> header_row;
        std::size_t width = source_table.empty() ? 0 : source_table.front().size();
        for (std::size_t k = 1; k <= width; ++k) header_row.push_back("Data " + std::to_string(k));
        table_row_types.insert(table_row_types.begin(), "header");
        source_table.insert(source_table.begin(), std::move(header_row));
    }
    Grid header_rows, body_rows, footer_rows;
    // Closes the current table in the order header, body, footer, whatever order the rows came in.
    // The clears are needed because moving the rows out leaves emptied rows behind in the three
    // lists.
    auto append_table = [&] {
        Grid table;
        for (Grid* part : {&header_rows, &body_rows, &footer_rows})
            for (auto& row : *part) table.push_back(std::move(row));
        table_data.push_back(std::move(table));
        header_rows.clear();
        body_rows.clear();
        footer_rows.clear();
    };
    // Keeps at most one header row per table by joining consecutive ones cell by cell: "Price"
    // above "EUR" becomes "Price\nEUR". If the rows differ in length, the result is cut to the
    // shorter.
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
        // Fewer grid rows than types is an error, which generate_tables turns into an empty
        // result; grid rows beyond the types are ignored.
        if (idx >= source_table.size()) throw IndexError("list index out of range");
        const std::string& row_type = table_row_types[idx];
        std::vector<std::string>& row = source_table[idx];
        if (row_type == "header") {
            // A header that follows a body or footer row starts a new table. The types header,
            // header, body, header, body therefore give two tables, the first with a merged
            // header.
            if (idx > 0 && table_row_types[idx - 1] != "header") append_table();
            append_header(std::move(row));
        } else if (row_type == "footer") {
            footer_rows.push_back(std::move(row));
        } else {
            body_rows.push_back(std::move(row));
        }
    }
    // The last table has no following header to close it. Types are not empty here, so at least
    // one table is returned.
    append_table();
    return table_data;
}

std::pair<model::Element, FlatTableUtils::Elements> FlatTableUtils::find_and_update_table_media(
    const model::Element& table_element, const Elements& elements) const {
    model::Element updated = table_element;
    Elements images;
    for (const model::Element& element : elements) {
        // The match is a plain substring search, so an element with empty text matches every
        // table.
        if (updated.text.find(element.text) == std::string::npos) continue;
        Value element_dict = element.metadata.to_dict();
        bool listed = std::any_of(images.begin(), images.end(), [&](const model::Element& image) {
            return image.text == element.text && image.structure == element.structure &&
                   py::equal(image.metadata.to_dict(), element_dict);
        });
        // A repeated element is not listed again, but its media are still gone through below,
        // where the item comparison keeps duplicates out.
        if (!listed) images.push_back(element);
        if (!updated.metadata.contains("media")) updated.metadata.set("media", Value::array());
        // Looked up only after the key has been ensured, so the pointer is not null. An existing
        // "media" value that is not a list is left as it is.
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
