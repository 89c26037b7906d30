/*
 * Checks that rows of strings packed into one binary value behave like the nested list they stand
 * for, and that damaged bytes or wrong use of the builder end in exceptions. The first test builds
 * a packed and a plain value from the same rows and compares them through the grid, the JSON
 * writer and the py functions. The second edits single words of a good value: wrong totals are
 * refused on construction, wrong offsets inside when they are read. The last breaks the builder's
 * order, which is text first, then cells and rows matching the announced counts.
 */
#include "support/packed_grid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/packed_rows.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/packed_grid_builder.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Starting from an array matters when there are no rows: the result is then an empty list and not
// null.
Value as_value(const Rows& rows) {
    Value out = Value::array();
    for (const auto& row : rows) out.push_back(Value(row));
    return out;
}

Value pack(const Rows& rows) { return zt_test::packed_rows(as_value(rows)); }

// Ragged rows, empty rows and cells, quotes, line breaks and non-ASCII text: the grid reads,
// writes and compares as the rows of strings it packs.
const Rows kShapes[] = {
    {},
    {{}},
    {{"a", "bb", ""}, {}, {"", "\"q\"\n\\", "é 😀"}},
    {{"col0", "col1"}, {"1", "two"}, {"3"}},
};

TEST(PackedGrid, ReadsWritesAndComparesAsItsRows) {
    for (const auto& rows : kShapes) {
        const Value packed = pack(rows);
        const Value plain = as_value(rows);
        ASSERT_TRUE(PackedGrid::is_packed(packed));
        const PackedGrid grid(packed);
        // The size and width checks are ASSERTs because the loops below index by them.
        ASSERT_EQ(grid.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(grid.width(r), rows[r].size());
            std::string_view text;
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                EXPECT_EQ(grid.cell(r, c), rows[r][c]);
                ASSERT_TRUE(grid.find_cell(r, c, text));
                EXPECT_EQ(text, rows[r][c]);
            }
            // A column just past the row gives false and no exception; in an empty row that is
            // already column 0.
            EXPECT_FALSE(grid.find_cell(r, rows[r].size(), text));
        }
        EXPECT_EQ(grid.unpack(), plain);
        EXPECT_EQ(json::dumps(packed), json::dumps(plain));
        json::DumpOptions indented;
        indented.indent = 2;
        EXPECT_EQ(json::dumps(packed, indented), json::dumps(plain, indented));
        json::DumpOptions unicode;
        unicode.ensure_ascii = false;
        // Here the packed value sits inside an object, so the writer has to recognise it below the
        // top level too.
        EXPECT_EQ(json::dumps(Value{{"raw_table", packed}}, unicode), json::dumps(Value{{"raw_table", plain}}, unicode));
        EXPECT_EQ(py::repr(packed), py::repr(plain));
        EXPECT_EQ(py::str(packed), py::str(plain));
        // The value is stored as binary, yet its Python type name must be that of the rows.
        EXPECT_EQ(py::type_name(packed), "list");
        EXPECT_EQ(py::truthy(packed), py::truthy(plain));
        EXPECT_TRUE(py::equal(packed, plain));
        EXPECT_TRUE(py::equal(plain, packed));
        EXPECT_TRUE(py::equal(packed, pack(rows)));
    }
    EXPECT_FALSE(py::equal(pack({{"a", "b"}}), pack({{"a", "c"}})));
    // Both sides hold the same two cells and differ just in where the rows end.
    EXPECT_FALSE(py::equal(pack({{"a", "b"}}), as_value({{"a"}, {"b"}})));
    // A packed cell is a string, so "1" does not equal the integer 1.
    EXPECT_FALSE(py::equal(pack({{"1"}}), Value::array({Value::array({1})})));
    EXPECT_FALSE(py::equal(pack({}), Value::object()));
}

TEST(PackedGrid, RefusesMalformedBytes) {
    const Value good = pack({{"ab", "c"}, {"d"}});
    // Each edit works on a fresh copy, so the damage of one case does not reach the next, and the
    // subtype is put back so that the value still claims to be a grid.
    auto with_bytes = [&](auto edit) {
        std::vector<std::uint8_t> bytes = good.get_binary();
        edit(bytes);
        return Value::binary(std::move(bytes), PackedGrid::kSubtype);
    };
    // Overwrites eight bytes in the machine's byte order; at + 8 must not pass the end of the
    // vector.
    auto set_word = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t word) {
        std::memcpy(bytes.data() + at, &word, sizeof word);
    };
    // Text "abcd" padded to 8, three cell ends at 8, 16, 24, two row ends at 32, 40, trailer at 48.
    const Value cases[] = {
        Value::binary({1, 2, 3}, PackedGrid::kSubtype),
        with_bytes([](auto& b) { b.pop_back(); }),
        with_bytes([&](auto& b) { set_word(b, 48, 5); }),                 // more text than the bytes hold
        with_bytes([&](auto& b) { set_word(b, 56, 1u << 30); }),          // more cells than the bytes hold
        with_bytes([&](auto& b) { set_word(b, 24, 3); }),                 // the last cell does not end the text
        with_bytes([&](auto& b) { set_word(b, 40, 2); }),                 // the last row does not end the cells
    };
    for (const auto& bad : cases) EXPECT_THROW(PackedGrid grid(bad), ValueError) << bad.get_binary().size();

    // Offsets out of order are caught where they are read.
    const Value disordered = with_bytes([&](auto& b) { set_word(b, 8, 4); });  // "ab" ends after "c"
    const PackedGrid grid(disordered);
    EXPECT_THROW(grid.cell(0, 1), ValueError);
    EXPECT_THROW(grid.cell(2, 0), ValueError);
    EXPECT_THROW(json::dumps(disordered), ValueError);
    // The row ends are 2 and 3; the last stays 3, so this too is found only once row 0 is read.
    const Value wide_row = with_bytes([&](auto& b) { set_word(b, 32, 9); });  // row 0 past the cells
    EXPECT_THROW(PackedGrid(wide_row).width(0), ValueError);
    std::string_view text;
    EXPECT_THROW(grid.find_cell(0, 1, text), ValueError);
    // A missing row throws, unlike a missing column, which find_cell answers with false.
    EXPECT_THROW(grid.find_cell(2, 0, text), ValueError);
    EXPECT_THROW(PackedGrid(wide_row).find_cell(0, 0, text), ValueError);

    // The same kind of bytes without the grid's subtype is ordinary binary, which JSON cannot
    // express.
    EXPECT_FALSE(PackedGrid::is_packed(Value::binary({1, 2, 3})));
    EXPECT_THROW(json::dumps(Value::binary({1, 2, 3})), TypeError);
}

TEST(PackedGridBuilder, RefusesWhatWasNotAnnounced) {
    // The constructor takes the text bytes, the cells and the rows to come, in that order; here
    // three bytes arrive where two were announced.
    auto more_text = [] {
        PackedGridBuilder b(2, 1, 1);
        b.append_text("abc");
    };
    // Ending a cell closes the text, so even an empty append is refused afterwards.
    auto text_after_cells = [] {
        PackedGridBuilder b(2, 1, 1);
        b.append_text("ab");
        b.end_cell(2);
        b.append_text("");
    };
    // One of two announced bytes is present when the cell ends, and the refusal must come without
    // waiting for finish.
    auto short_text = [] {
        PackedGridBuilder b(2, 1, 1);
        b.append_text("a");
        b.end_cell(1);
    };
    // end_cell takes the cell's length, not its end: 1 + 2 makes 3, past the two bytes of text.
    auto cell_past_text = [] {
        PackedGridBuilder b(2, 2, 1);
        b.append_text("ab");
        b.end_cell(1);
        b.end_cell(2);
    };
    auto missing_row = [] {
        PackedGridBuilder b(1, 1, 2);
        b.append_text("a");
        b.end_cell(1);
        b.end_row();
        std::move(b).finish();
    };
    // The only row ends before its cell does, which leaves that cell in no row.
    auto cells_after_last_row = [] {
        PackedGridBuilder b(1, 1, 1);
        b.append_text("a");
        b.end_row();
        b.end_cell(1);
        std::move(b).finish();
    };
    // The unary plus turns each lambda into a plain function pointer; their closure types differ
    // and could not share one list.
    for (const auto& misuse : {+more_text, +text_after_cells, +short_text, +cell_past_text, +missing_row,
                               +cells_after_last_row})
        EXPECT_THROW(misuse(), std::logic_error);
}

}  // namespace
}  // namespace zanth_tessel
