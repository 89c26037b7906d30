#pragma once
// Frame: a small table of cells (the data-frame role). Column labels are texts, cells are Values
// (strings, numbers, booleans, null for a missing cell), and every row has one cell per column.
// Rows carry labels of their own (the index): 0, 1, 2, ... unless set.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::frame {

class Frame {
public:
    using Row = std::vector<Value>;

    Frame() = default;
    // Rows longer than `columns` are a ValueError; shorter rows are padded with null.
    Frame(std::vector<std::string> columns, std::vector<Row> rows);
    // Columns labelled "0", "1", ... as wide as the longest row; short rows padded with null.
    static Frame from_rows(std::vector<Row> rows);
    static Frame from_rows(const std::vector<std::vector<std::string>>& rows);

    const std::vector<std::string>& columns() const { return columns_; }
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t row_count() const { return rows_.size(); }
    std::size_t column_count() const { return columns_.size(); }
    bool empty() const { return rows_.empty(); }

    // The label of row `i`: the set label, else the integer i.
    Value index_label(std::size_t i) const;
    // The index column's own label (null unless set).
    const std::optional<std::string>& index_name() const { return index_name_; }
    // One label per row (ValueError otherwise).
    void set_index(std::vector<Value> labels, std::optional<std::string> name = std::nullopt);

    // Rows [start, stop) with their labels kept, as a data-frame row slice keeps them.
    Frame slice_rows(std::size_t start, std::size_t stop) const;
    // The cells as an array of row arrays (to_numpy().tolist()); the labels are not included.
    Value values() const&;
    // The same, moving the cells out of this frame.
    Value values() &&;

private:
    std::vector<std::string> columns_;
    std::vector<Row> rows_;
    std::vector<Value> index_;  // empty: 0, 1, 2, ...
    std::optional<std::string> index_name_;
};

}  // namespace zanth_tessel::frame
