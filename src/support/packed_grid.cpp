#include "support/packed_grid.hpp"

#include <cstring>
#include <limits>

#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

constexpr std::size_t kWord = 8;
constexpr std::size_t kTrailer = 3 * kWord;

}  // namespace

void PackedGrid::malformed() { throw ValueError("malformed packed grid"); }

bool PackedGrid::is_packed(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kSubtype;
}

PackedGrid::PackedGrid(const Value& value) {
    if (!is_packed(value)) malformed();
    const auto& bytes = value.get_binary();
    const std::size_t size = bytes.size();
    if (size < kTrailer) malformed();
    bytes_ = bytes.data();
    const std::uint64_t text = word(size - 3 * kWord), cells = word(size - 2 * kWord), rows = word(size - kWord);
    // Each count is bounded by the bytes before the sums below are formed, so none overflows.
    const std::size_t body = size - kTrailer;
    if (text > body || cells > body / kWord || rows > body / kWord) malformed();
    const std::size_t padded_text = (text + 7) / kWord * kWord;
    if (padded_text + kWord * (cells + rows) != body) malformed();
    text_size_ = text;
    cells_ = cells;
    rows_ = rows;
    cell_ends_ = padded_text;
    row_ends_ = cell_ends_ + kWord * cells;
    // The offsets end where the text and the cells do; each is checked where it is read.
    if ((cells_ > 0 ? cell_end(cells_ - 1) : 0) != text_size_) malformed();
    if ((rows_ > 0 ? row_end(rows_ - 1) : 0) != cells_) malformed();
}

Value PackedGrid::unpack() const {
    Value out = Value::array();
    auto& list = out.get_ref<Value::array_t&>();
    list.reserve(rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
        Value::array_t cells;
        cells.reserve(width(r));
        for (std::size_t c = 0; c < width(r); ++c) cells.emplace_back(std::string(cell(r, c)));
        list.emplace_back(std::move(cells));
    }
    return out;
}

}  // namespace zanth_tessel
