#include "formats/frame/span_grid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "support/errors.hpp"

namespace zt = zanth_tessel;
using zt::frame::SpanGrid;

namespace {

struct Placement {
    std::int64_t row, column, height, width;
};

// The grid as one line a row: the cell's number in each slot it holds, "." where none does.
std::vector<std::string> slot_map(const SpanGrid& grid) {
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < grid.rows(); ++r) {
        std::string line;
        for (std::size_t c = 0; c < grid.columns(); ++c)
            line += grid.at(r, c) == SpanGrid::kEmpty ? '.' : static_cast<char>('0' + grid.at(r, c));
        lines.push_back(line);
    }
    return lines;
}

TEST(SpanGrid, PlacesCellsUnderEachEdgePolicy) {
    struct Case {
        const char* name;
        SpanGrid::Edge edge;
        std::vector<Placement> cells;  // cell i is placed i-th
        std::vector<bool> placed;
        std::vector<std::size_t> extents;
        std::vector<std::string> slots;
    };
    const auto clip = SpanGrid::Edge::clip, refuse = SpanGrid::Edge::refuse;
    const std::int64_t huge = INT64_MAX;
    const std::vector<Case> cases = {
        {"spans side by side", refuse, {{0, 0, 2, 1}, {0, 1, 1, 3}, {1, 1, 2, 2}, {2, 3, 1, 1}},
         {true, true, true, true}, {2, 3, 4, 1}, {"0111", "022.", ".223"}},
        {"the later placement holds a shared slot", refuse, {{0, 0, 3, 4}, {1, 1, 1, 2}, {0, 3, 3, 1}},
         {true, true, true}, {12, 2, 3}, {"0002", "0112", "0002"}},
        {"refused past every edge, nothing written", refuse,
         {{0, 0, 1, 1}, {2, 0, 2, 1}, {0, 3, 1, 2}, {-1, 0, 2, 1}, {0, -1, 1, 2}, {0, 0, huge, huge}, {huge, huge, 1, 1}},
         {true, false, false, false, false, false, false}, {1, 0, 0, 0, 0, 0, 0}, {"0...", "....", "...."}},
        {"clipped to the slots inside", clip, {{1, 2, 5, 5}, {-1, -1, 2, 2}, {0, 0, huge, 1}, {2, huge, 1, 1}},
         {true, true, true, true}, {4, 1, 3, 0}, {"2...", "2.00", "2.00"}},
        {"no height or width covers nothing", refuse, {{0, 0, 0, 4}, {9, 9, 1, 0}, {-5, 0, -1, 1}},
         {true, true, true}, {0, 0, 0}, {"....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SpanGrid grid(3, 4, c.edge, 12);
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const Placement& p = c.cells[i];
            EXPECT_EQ(grid.extent(p.row, p.column, p.height, p.width), c.extents[i]) << c.name << ", cell " << i;
            EXPECT_EQ(grid.place(p.row, p.column, p.height, p.width, i), c.placed[i]) << c.name << ", cell " << i;
        }
        EXPECT_EQ(slot_map(grid), c.slots) << c.name;
    }
}

TEST(SpanGrid, WidensAndWritesTexts) {
    SpanGrid grid(2, 2, SpanGrid::Edge::clip, 6);
    grid.place(0, 0, 2, 1, 0);
    grid.place(0, 1, 1, 5, 1);  // cut at the old right edge
    grid.widen(3);
    grid.widen(1);  // never narrower
    grid.place(1, 2, 1, 1, 2);
    EXPECT_EQ(slot_map(grid), (std::vector<std::string>{"01.", "0.2"}));
    const std::vector<std::string> texts = {"a", "b", "c"};
    EXPECT_EQ(grid.text_rows(texts), (std::vector<std::vector<std::string>>{{"a", "b", ""}, {"a", "", "c"}}));

    // Filling in place keeps what an uncovered slot holds and sizes every row.
    std::vector<std::vector<std::string>> out = {{"x"}, {"y", "z", "w", "extra"}};
    grid.fill(out, texts);
    EXPECT_EQ(out, (std::vector<std::vector<std::string>>{{"a", "b", ""}, {"a", "z", "c"}}));
}

TEST(SpanGrid, RefusesTooManySlotsBeforeAllocating) {
    EXPECT_TRUE(SpanGrid::fits(2, 3, 6));
    EXPECT_FALSE(SpanGrid::fits(2, 4, 7));
    // A row with no columns is still a row of the result.
    EXPECT_TRUE(SpanGrid::fits(4, 0, 4));
    EXPECT_FALSE(SpanGrid::fits(SIZE_MAX, 0, 4));
    EXPECT_FALSE(SpanGrid::fits(SIZE_MAX, SIZE_MAX, SIZE_MAX));  // the product would wrap to 1
    // Allocated, these would be terabytes: the bound speaks first.
    EXPECT_THROW(SpanGrid(std::size_t{1} << 40, std::size_t{1} << 20, SpanGrid::Edge::clip, 4'000'000), zt::ValueError);
    SpanGrid grid(1'000, 4'000, SpanGrid::Edge::clip, 4'000'000);
    EXPECT_THROW(grid.widen(std::size_t{1} << 50), zt::ValueError);
    EXPECT_EQ(grid.columns(), 4'000u);
    EXPECT_THROW(grid.place(0, 0, 1, 1, SpanGrid::kEmpty), zt::ValueError);
}

// Overlapping spans cost writes, and spanning cells cost copies of their text: both are bounded
// before they are spent.
TEST(SpanGrid, BoundsWhatOverlappingSpansWriteAndCopy) {
    SpanGrid grid(2, 2, SpanGrid::Edge::refuse, 4);
    for (std::size_t i = 0; i < SpanGrid::kMaxWritesPerSlot; ++i) EXPECT_TRUE(grid.place(0, 0, 2, 2, i));
    EXPECT_THROW(grid.place(1, 1, 1, 1, 9), zt::frame::TableTooLargeError);
    EXPECT_EQ(grid.at(1, 1), 3u);  // nothing written by the refused placement

    SpanGrid wide(1'000, 1'000, SpanGrid::Edge::clip, 1'000'000);
    wide.place(0, 0, 1'000, 1'000, 0);
    const std::vector<std::string> texts = {std::string(100, 'x')};
    EXPECT_EQ(wide.text_bytes(texts), 100'000'000u);
    EXPECT_THROW(wide.bounded_text_rows(texts), zt::frame::TableTooLargeError);
    SpanGrid small(2, 3, SpanGrid::Edge::clip, 6);
    small.place(0, 0, 2, 3, 0);
    EXPECT_EQ(small.bounded_text_rows(texts), small.text_rows(texts));
}

}  // namespace
