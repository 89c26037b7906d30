// The ruled-line table finder on the fixture table: one table whose merged cell leaves an empty
// slot, cell text from the characters inside each cell.
#include <gtest/gtest.h>

#include <chrono>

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

PathObject box_path(double x0, double y0, double x1, double y1) {
    PathObject path;
    path.kind = PathKind::rect;
    path.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    path.x0 = x0, path.y0 = y0, path.x1 = x1, path.y1 = y1;
    path.fill = true;
    return path;
}

// 40,000 boxes too far apart to snap or join, each a cell alone (no table), beside one ruled
// table of two by two cells: the crossings, cells and tables are found in time near-linear in
// the edges (every pair of edges and of crossings was tried before: hours for this page).
TEST(TableFinderTest, APageOfManySmallBoxesCostsLinearTime) {
    PageContent page;
    page.width = page.height = 2400;
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 200; ++j) page.paths.push_back(box_path(7.0 * i, 7.0 * j, 7.0 * i + 3.5, 7.0 * j + 3.5));
    for (double x : {2200.0, 2250.0, 2300.0}) page.paths.push_back(box_path(x, 2200, x + 0.5, 2300));
    for (double y : {2200.0, 2250.0, 2300.0}) page.paths.push_back(box_path(2200, y, 2300.5, y + 0.5));
    const auto start = std::chrono::steady_clock::now();
    const auto tables = find_tables(page);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 120);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].cells.size(), 4u);
    EXPECT_EQ(tables[0].rows.size(), 2u);
    EXPECT_NEAR(tables[0].bbox.x0, 2200, 1);
    EXPECT_NEAR(tables[0].bbox.x1, 2300.5, 1);
}

TEST(TableFinderTest, CharsToTextSplitsWordsAndLines) {
    std::vector<TopChar> chars{{"a", 0, 0, 5, 10}, {"b", 5, 0, 10, 10}, {" ", 10, 0, 13, 10},
                               {"c", 13, 0, 18, 10}, {"d", 30, 1, 35, 11}, {"e", 0, 20, 5, 30}};
    EXPECT_EQ(chars_to_text(chars), "ab c d\ne");
}

}  // namespace
