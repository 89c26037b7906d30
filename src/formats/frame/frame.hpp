#pragma once
// Frame: a small table of cells (the data-frame role). Column labels are texts, cells are Values
// (strings, numbers, booleans, null for a missing cell), and every row has one cell per column.
// Rows carry labels of their own (the index): 0, 1, 2, ... unless set.
//
// Cells are stored compactly, not as one Value each: blocks of rows, each with one buffer of the
// text cells' characters, an end offset and a kind byte per cell, and the rare non-text cells
// (numbers, booleans) beside them. A table read from a large file then costs about its text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::frame {

class Frame {
public:
    using Row = std::vector<Value>;
    enum class Kind : std::uint8_t { missing, text, other };

    Frame() = default;
    // Rows longer than `columns` are a ValueError; shorter rows are padded with null.
    Frame(std::vector<std::string> columns, std::vector<Row> rows);
    // Columns without rows; rows are added with append_row().
    explicit Frame(std::vector<std::string> columns);
    // Columns labelled "0", "1", ... as wide as the longest row; short rows padded with null.
    static Frame from_rows(std::vector<Row> rows);
    static Frame from_rows(const std::vector<std::vector<std::string>>& rows);

    // Appends a row of text cells, padded with missing cells; longer than the columns: ValueError.
    void append_row(std::span<const std::string_view> cells);
    void append_row(const Row& cells);

    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t row_count() const { return row_count_; }
    std::size_t column_count() const { return columns_.size(); }
    bool empty() const { return row_count_ == 0; }

    Kind kind(std::size_t r, std::size_t c) const;
    // Whether every cell is a text (none missing, none of another kind).
    bool all_text() const;
    // A text cell's characters; empty for any other cell.
    std::string_view text(std::size_t r, std::size_t c) const;
    // A non-text cell's value; null for any other cell.
    const Value& other(std::size_t r, std::size_t c) const;
    // The cell as a Value (null when missing).
    Value cell(std::size_t r, std::size_t c) const;
    // Row r's cells as Values.
    Row row(std::size_t r) const;

    // The label of row `i`: the set label, else the integer i.
    Value index_label(std::size_t i) const;
    // The index column's own label (null unless set).
    const std::optional<std::string>& index_name() const { return index_name_; }
    // One label per row (ValueError otherwise).
    void set_index(std::vector<Value> labels, std::optional<std::string> name = std::nullopt);

    // Rows [start, stop) with their labels kept, as a data-frame row slice keeps them.
    Frame slice_rows(std::size_t start, std::size_t stop) const;
    // The cells as an array of row arrays (to_numpy().tolist()); the labels are not included.
    Value values() const;
    // The same, with the column labels as a first row when `with_header` and missing cells as
    // `missing`. The frame's rows are released block by block as they are converted, so the
    // table is not held twice.
    Value take_values(bool with_header, const Value& missing) &&;
    // The same with missing cells as empty texts, as one packed grid (support/packed_grid.hpp)
    // when every cell is a text or missing: 8 bytes a cell beside its characters. A frame that
    // holds other cells gives take_values(with_header, "").
    Value take_packed_texts(bool with_header) &&;

private:
    static constexpr std::size_t kBlockRows = 4096;
    struct Block {
        std::string text;
        std::vector<std::uint64_t> ends;  // per cell, where its characters end in `text`
        std::vector<Kind> kinds;          // per cell
        std::vector<std::pair<std::size_t, Value>> others;  // by cell number in the block, ascending
    };
    Block& block_for_new_row();
    std::size_t cell_number(std::size_t r, std::size_t c) const { return (r % kBlockRows) * columns_.size() + c; }
    void check_width(std::size_t width) const;

    std::vector<std::string> columns_;
    std::vector<Block> blocks_;
    std::size_t row_count_ = 0;
    std::vector<Value> index_;  // empty: 0, 1, 2, ...
    std::optional<std::string> index_name_;
};

}  // namespace zanth_tessel::frame
