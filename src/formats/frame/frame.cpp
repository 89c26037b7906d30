#include "formats/frame/frame.hpp"

#include <algorithm>

#include "support/errors.hpp"

namespace zanth_tessel::frame {

Frame::Frame(std::vector<std::string> columns, std::vector<Row> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {
    for (auto& row : rows_) {
        if (row.size() > columns_.size())
            throw ValueError(std::to_string(columns_.size()) + " columns passed, passed data had " +
                             std::to_string(row.size()) + " columns");
        row.resize(columns_.size());
    }
}

Frame Frame::from_rows(std::vector<Row> rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    std::vector<std::string> columns;
    columns.reserve(width);
    for (std::size_t i = 0; i < width; ++i) columns.push_back(std::to_string(i));
    return Frame(std::move(columns), std::move(rows));
}

Frame Frame::from_rows(const std::vector<std::vector<std::string>>& rows) {
    std::vector<Row> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return from_rows(std::move(cells));
}

Value Frame::index_label(std::size_t i) const {
    if (index_.empty()) return Value(static_cast<std::int64_t>(i));
    return index_.at(i);
}

void Frame::set_index(std::vector<Value> labels, std::optional<std::string> name) {
    if (labels.size() != rows_.size())
        throw ValueError("Length mismatch: Expected axis has " + std::to_string(rows_.size()) +
                         " elements, new values have " + std::to_string(labels.size()) + " elements");
    index_ = std::move(labels);
    index_name_ = std::move(name);
}

Frame Frame::slice_rows(std::size_t start, std::size_t stop) const {
    stop = std::min(stop, rows_.size());
    start = std::min(start, stop);
    Frame part;
    part.columns_ = columns_;
    part.rows_.assign(rows_.begin() + static_cast<std::ptrdiff_t>(start),
                      rows_.begin() + static_cast<std::ptrdiff_t>(stop));
    part.index_.reserve(stop - start);
    for (std::size_t i = start; i < stop; ++i) part.index_.push_back(index_label(i));
    part.index_name_ = index_name_;
    return part;
}

Value Frame::values() && {
    // Each row's cells move over as they are: no cell and no row array is copied.
    Value out = Value::array();
    auto& list = out.get_ref<Value::array_t&>();
    list.reserve(rows_.size());
    for (auto& row : rows_) list.emplace_back(std::move(row));
    std::vector<Row>().swap(rows_);
    return out;
}

Value Frame::values() const& {
    Value out = Value::array();
    for (const auto& row : rows_) {
        Value cells = Value::array();
        for (const auto& cell : row) cells.push_back(cell);
        out.push_back(std::move(cells));
    }
    return out;
}

}  // namespace zanth_tessel::frame
