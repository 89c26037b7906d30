/*
 * Stores table cells in blocks of up to kBlockRows rows, packing the text of a block into one
 * string and describing each cell by an end offset and a kind. Appending checks the width, claims
 * a slot in the last block, then adds one offset and one kind per column. Readers turn a row and
 * column into a block and a cell number, and take a text cell's characters from between two
 * neighbouring offsets. The consuming conversions walk the same arrays in storage order, free each
 * block as they go and leave a frame with its columns but no rows.
 */
#include "formats/frame/frame.hpp"

#include <algorithm>

#include "support/errors.hpp"
#include "support/packed_grid_builder.hpp"

namespace zanth_tessel::frame {
namespace {

// A shared null with static lifetime: other() can return a reference to it, and append_row() can
// point at it for the cells a short row lacks.
const Value kNull;

}  // namespace

Frame::Frame(std::vector<std::string> columns) : columns_(std::move(columns)) {}

Frame::Frame(std::vector<std::string> columns, std::vector<Row> rows) : columns_(std::move(columns)) {
    // All widths are checked first, so a row that is too long throws before any cell is copied.
    for (const auto& row : rows) check_width(row.size());
    for (const auto& row : rows) append_row(row);
}

// The widest row sets the column count, so the constructor's width check cannot fail here. Rows of
// 2 and 3 cells give the labels "0", "1" and "2", and the first row gets one missing cell.
Frame Frame::from_rows(std::vector<Row> rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    std::vector<std::string> columns;
    columns.reserve(width);
    for (std::size_t i = 0; i < width; ++i) columns.push_back(std::to_string(i));
    return Frame(std::move(columns), std::move(rows));
}

Frame Frame::from_rows(const std::vector<std::vector<std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    std::vector<std::string> columns;
    columns.reserve(width);
    for (std::size_t i = 0; i < width; ++i) columns.push_back(std::to_string(i));
    Frame frame(std::move(columns));
    std::vector<std::string_view> cells;
    for (const auto& row : rows) {
        // The views point into this row's strings and are used only until append_row() has copied
        // the characters; the vector is refilled for the next row.
        cells.assign(row.begin(), row.end());
        frame.append_row(cells);
    }
    return frame;
}

void Frame::check_width(std::size_t width) const {
    if (width > columns_.size())
        throw ValueError(std::to_string(columns_.size()) + " columns passed, passed data had " + std::to_string(width) +
                         " columns");
}

// Counts the new row and returns the block that must receive exactly one offset and one kind per
// column. Callers check the width beforehand, because the row already counts when this returns. A
// new block starts whenever the count is a multiple of kBlockRows, so the first row opens block 0
// and row 4096 opens block 1. The reference holds until another block is added.
Frame::Block& Frame::block_for_new_row() {
    if (row_count_ % kBlockRows == 0) {
        blocks_.emplace_back();
        // Rows are mostly alike: size the new block after the last full one.
        if (blocks_.size() > 1) {
            const Block& last = blocks_[blocks_.size() - 2];
            blocks_.back().text.reserve(last.text.size());
            blocks_.back().ends.reserve(last.ends.size());
            blocks_.back().kinds.reserve(last.kinds.size());
        }
    }
    ++row_count_;
    return blocks_.back();
}

void Frame::append_row(std::span<const std::string_view> cells) {
    check_width(cells.size());
    Block& block = block_for_new_row();
    // With three columns, the cells "ab" and "c" in an empty block give the text "abc", the ends
    // 2, 3, 3 and the kinds text, text, missing.
    for (std::string_view cell : cells) {
        block.text += cell;
        block.ends.push_back(block.text.size());
        block.kinds.push_back(Kind::text);
    }
    for (std::size_t c = cells.size(); c < columns_.size(); ++c) {
        block.ends.push_back(block.text.size());
        block.kinds.push_back(Kind::missing);
    }
}

void Frame::append_row(const Row& cells) {
    check_width(cells.size());
    Block& block = block_for_new_row();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Value* cell = c < cells.size() ? &cells[c] : &kNull;
        if (cell->is_string()) {
            block.text += cell->get_ref<const std::string&>();
            block.kinds.push_back(Kind::text);
        } else if (cell->is_null()) {
            block.kinds.push_back(Kind::missing);
        } else {
            // The number of kinds so far is this cell's number in the block, so it has to be read
            // before the kind is pushed. Cells arrive in order, which keeps `others` ascending for
            // the search in other().
            block.others.emplace_back(block.kinds.size(), *cell);
            block.kinds.push_back(Kind::other);
        }
        // Every kind records an end, even when it adds no characters, since the next cell takes
        // its start from here.
        block.ends.push_back(block.text.size());
    }
}

Frame::Kind Frame::kind(std::size_t r, std::size_t c) const {
    // For row 4097 of a three-column frame this reads block 1, cell 3 + c. Neither index is
    // checked against the frame's bounds.
    return blocks_[r / kBlockRows].kinds[cell_number(r, c)];
}

// The view points into the block's buffer, so appending rows or consuming the frame can invalidate
// it. An empty text cell and a missing one both give an empty view; kind() tells them apart.
std::string_view Frame::text(std::size_t r, std::size_t c) const {
    const Block& block = blocks_[r / kBlockRows];
    std::size_t n = cell_number(r, c);
    if (block.kinds[n] != Kind::text) return {};
    std::size_t start = n == 0 ? 0 : block.ends[n - 1];
    return std::string_view(block.text).substr(start, block.ends[n] - start);
}

const Value& Frame::other(std::size_t r, std::size_t c) const {
    const Block& block = blocks_[r / kBlockRows];
    std::size_t n = cell_number(r, c);
    if (block.kinds[n] != Kind::other) return kNull;
    // The kind has already shown that an entry for n exists, so the binary search lands on it and
    // the iterator can be dereferenced.
    auto it = std::lower_bound(block.others.begin(), block.others.end(), n,
                               [](const auto& item, std::size_t key) { return item.first < key; });
    return it->second;
}

Value Frame::cell(std::size_t r, std::size_t c) const {
    switch (kind(r, c)) {
        case Kind::text: return Value(std::string(text(r, c)));
        case Kind::other: return other(r, c);
        case Kind::missing: break;
    }
    return Value();
}

Frame::Row Frame::row(std::size_t r) const {
    Row out;
    out.reserve(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) out.push_back(cell(r, c));
    return out;
}

Value Frame::index_label(std::size_t i) const {
    // An empty `index_` stands for the default numbering, so no labels are stored until some are
    // set.
    if (index_.empty()) return Value(static_cast<std::int64_t>(i));
    return index_.at(i);
}

// Labels do not grow with the table: call this after the last append_row(), or index_label()
// throws for the rows added later. Leaving out the name clears an earlier one.
void Frame::set_index(std::vector<Value> labels, std::optional<std::string> name) {
    if (labels.size() != row_count_)
        throw ValueError("Length mismatch: Expected axis has " + std::to_string(row_count_) +
                         " elements, new values have " + std::to_string(labels.size()) + " elements");
    index_ = std::move(labels);
    index_name_ = std::move(name);
}

Frame Frame::slice_rows(std::size_t start, std::size_t stop) const {
    // Clamping `stop` first and then `start` to it turns any out-of-range request into an empty
    // slice: rows 5 to 10 of a three-row frame become 3 to 3.
    stop = std::min(stop, row_count_);
    start = std::min(start, stop);
    Frame part(columns_);
    for (std::size_t r = start; r < stop; ++r) part.append_row(row(r));
    part.index_.reserve(stop - start);
    // Default numbers become stored labels here, so slicing rows 2 to 4 keeps the labels 2 and 3
    // instead of restarting at 0.
    for (std::size_t i = start; i < stop; ++i) part.index_.push_back(index_label(i));
    part.index_name_ = index_name_;
    return part;
}

Value Frame::values() const {
    Value out = Value::array();
    auto& list = out.get_ref<Value::array_t&>();
    list.reserve(row_count_);
    for (std::size_t r = 0; r < row_count_; ++r) list.emplace_back(row(r));
    return out;
}

Value Frame::take_values(bool with_header, const Value& missing) && {
    Value out = Value::array();
    auto& list = out.get_ref<Value::array_t&>();
    list.reserve(row_count_ + (with_header ? 1 : 0));
    if (with_header) list.emplace_back(columns_);
    const std::size_t width = columns_.size();
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        // Only the last block can be partly filled: with 5000 rows, block 1 holds 904.
        std::size_t rows = std::min(kBlockRows, row_count_ - b * kBlockRows);
        std::size_t start = 0, n = 0;
        // `others` is in cell order, so one iterator moving forward at each such cell replaces a
        // search per cell.
        auto other = block.others.begin();
        for (std::size_t r = 0; r < rows; ++r) {
            Value::array_t cells;
            cells.reserve(width);
            for (std::size_t c = 0; c < width; ++c, ++n) {
                std::size_t end = block.ends[n];
                switch (block.kinds[n]) {
                    case Kind::text: cells.emplace_back(std::string_view(block.text).substr(start, end - start)); break;
                    case Kind::other: cells.emplace_back(std::move((other++)->second)); break;
                    case Kind::missing: cells.push_back(missing); break;
                }
                start = end;
            }
            list.emplace_back(std::move(cells));
        }
        { Block gone(std::move(block)); }  // freed now: an empty Block assigned would keep the text buffer
    }
    blocks_.clear();
    row_count_ = 0;
    index_.clear();
    return out;
}

bool Frame::all_text() const {
    return std::all_of(blocks_.begin(), blocks_.end(), [](const Block& block) {
        // A missing cell makes the result false, while a frame without rows gives true.
        return block.others.empty() &&
               std::all_of(block.kinds.begin(), block.kinds.end(), [](Kind k) { return k == Kind::text; });
    });
}

Value Frame::take_packed_texts(bool with_header) && {
    std::size_t text_size = 0;
    for (const Block& block : blocks_) {
        // The fallback is taken while sizes are still being summed, before any block is released,
        // so take_values() finds the frame whole.
        if (!block.others.empty()) return std::move(*this).take_values(with_header, "");
        text_size += block.text.size();
    }
    const std::size_t width = columns_.size();
    if (with_header)
        for (const auto& label : columns_) text_size += label.size();
    const std::size_t rows = row_count_ + (with_header ? 1 : 0);
    PackedGridBuilder grid(text_size, rows * width, rows);
    // A block's text is its cells' characters in order (a missing cell holds none): copied
    // whole, then freed, and the block's ends, freed in turn, give the cells' lengths.
    if (with_header)
        for (const auto& label : columns_) grid.append_text(label);
    for (Block& block : blocks_) {
        grid.append_text(block.text);
        std::string().swap(block.text);  // an empty string assigned would keep the buffer
    }
    if (with_header) {
        for (const auto& label : columns_) grid.end_cell(label.size());
        grid.end_row();
    }
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        const std::size_t block_rows = std::min(kBlockRows, row_count_ - b * kBlockRows);
        // Offsets count from the start of their own block, so `start` returns to 0 for each one. A
        // missing cell repeats the previous end and gives the length 0.
        std::uint64_t start = 0;
        std::size_t n = 0;
        for (std::size_t r = 0; r < block_rows; ++r) {
            for (std::size_t c = 0; c < width; ++c, ++n) {
                grid.end_cell(block.ends[n] - start);
                start = block.ends[n];
            }
            grid.end_row();
        }
        { Block gone(std::move(block)); }
    }
    blocks_.clear();
    row_count_ = 0;
    index_.clear();
    return std::move(grid).finish();
}

}  // namespace zanth_tessel::frame
