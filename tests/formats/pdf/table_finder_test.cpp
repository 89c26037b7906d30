// The ruled-line table finder on the fixture table: one table whose merged cell leaves an empty
// slot, cell text from the characters inside each cell.
#include <gtest/gtest.h>

#include "common/fixtures.hpp"
#include "formats/pdf/document.hpp"
#include "formats/pdf/table_finder.hpp"

namespace {

using namespace zanth_tessel::formats::pdf;

using zt_test::pdf::kFixtures;

TEST(TableFinderTest, FindsRuledTableWithMergedCell) {
    Document doc(kFixtures + "table.pdf");
    const PageContent page = doc.read_page(0);
    const auto tables = find_tables(page);
    ASSERT_EQ(tables.size(), 1u);
    const TableGrid grid = extract_table(tables[0], page);
    ASSERT_EQ(grid.size(), 5u);
    const std::vector<std::optional<std::string>> header{"Name", "Qty", "Price"};
    EXPECT_EQ(grid[0], header);
    EXPECT_EQ(grid[3][0], std::optional<std::string>("Washer, large\nand small"));
    EXPECT_EQ(grid[4][0], std::optional<std::string>("Total (merged)"));
    EXPECT_FALSE(grid[4][1].has_value());  // covered by the merged cell
    EXPECT_EQ(grid[4][2], std::optional<std::string>("28.9"));
    // Cells are listed by left edge, then top edge.
    const auto& cells = tables[0].cells;
    for (size_t i = 1; i < cells.size(); ++i)
        EXPECT_TRUE(cells[i - 1].x0 < cells[i].x0 || (cells[i - 1].x0 == cells[i].x0 && cells[i - 1].top < cells[i].top));
    EXPECT_EQ(cells.size(), 14u);
}

TEST(TableFinderTest, PagesWithoutRulesHaveNoTables) {
    for (const char* name : {"fonts.pdf", "two_columns.pdf", "scanned.pdf"}) {
        Document doc(kFixtures + name);
        EXPECT_TRUE(find_tables(doc.read_page(0)).empty()) << name;
    }
}

TEST(TableFinderTest, CharsToTextSplitsWordsAndLines) {
    std::vector<TopChar> chars{{"a", 0, 0, 5, 10}, {"b", 5, 0, 10, 10}, {" ", 10, 0, 13, 10},
                               {"c", 13, 0, 18, 10}, {"d", 30, 1, 35, 11}, {"e", 0, 20, 5, 30}};
    EXPECT_EQ(chars_to_text(chars), "ab c d\ne");
}

}  // namespace
