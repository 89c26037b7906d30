// The table engine on the fixtures: ruled tables with merged cells and multi-line cells,
// a borderless table with an empty position, and pages of running text that hold no table.
#include <gtest/gtest.h>

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "formats/pdf/document.hpp"
#include "formats/pdf/page_reader.hpp"
#include "formats/pdf/table_engine.hpp"

namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::formats::pdf;

using zt_test::pdf::kFixtures;

std::vector<std::vector<std::string>> texts(const PageTable& table) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : table.data) {
        std::vector<std::string> cells;
        for (const TableCell& c : row) cells.push_back(c.text);
        out.push_back(std::move(cells));
    }
    return out;
}

bool zero_size(const TableCell& c) { return c.top == 0 && c.left == 0 && c.width == 0 && c.height == 0; }

// text_dict.pdf page 6: a ruled 4 x 3 grid, a borderless 5 x 4 table with one empty position, and
// a paragraph under them.
TEST(TableEngineTest, RuledAndBorderlessTablesOfOnePage) {
    Document doc(kFixtures + "text_dict.pdf");
    const auto tables = find_page_tables(doc.read_page(4));
    ASSERT_EQ(tables.size(), 2u);

    const PageTable& ruled = tables[0];
    EXPECT_EQ(ruled.extraction_method, "lattice");
    EXPECT_EQ(ruled.left, 72);
    EXPECT_EQ(ruled.top, 72);
    EXPECT_EQ(ruled.right(), 372);
    EXPECT_EQ(ruled.bottom(), 152);
    ASSERT_EQ(ruled.data.size(), 4u);
    EXPECT_EQ(texts(ruled)[3], (std::vector<std::string>{"r3c0", "r3c1", "r3c2"}));
    EXPECT_EQ(ruled.data[1][2].left, 272);
    EXPECT_EQ(ruled.data[1][2].width, 100);

    const PageTable& borderless = tables[1];
    EXPECT_EQ(borderless.extraction_method, "stream");
    const std::vector<std::vector<std::string>> expected = {{"Region", "Q1", "Q2", "Q3"},
                                                            {"North", "10", "12", "14"},
                                                            {"South", "8", "", "15"},
                                                            {"East", "7", "9", "11"},
                                                            {"West", "5", "6", "8"}};
    EXPECT_EQ(texts(borderless), expected);
    // The empty position has its own box: the Q2 column across the South row.
    const TableCell& gap = borderless.data[2][2];
    EXPECT_EQ(gap.left, borderless.data[0][2].left);
    EXPECT_GT(gap.width, 0);
    EXPECT_EQ(gap.top, borderless.data[2][0].top);
    EXPECT_GT(gap.height, 0);
    EXPECT_EQ(borderless.left, 72);
    EXPECT_LT(borderless.bottom(), 440);  // the paragraph below is not part of it
    for (const auto& row : borderless.data)
        for (const TableCell& c : row) EXPECT_FALSE(zero_size(c));
}

TEST(TableEngineTest, MergedCellsStandFirstWithPlaceholdersAndLinesJoinedByCarriageReturn) {
    Document doc(kFixtures + "ruled_tables.pdf");
    const auto merged = find_page_tables(doc.read_page(2));
    ASSERT_EQ(merged.size(), 1u);
    const std::vector<std::vector<std::string>> expected = {
        {"Name", "Scores", ""}, {"", "First", "Second"}, {"Ann", "7", "9"}, {"Bob", "5", "6"}};
    EXPECT_EQ(texts(merged[0]), expected);
    // "Name" spans two rows and "Scores" two columns: the positions they cover are zero-size.
    EXPECT_EQ(merged[0].data[0][0].height, 36);
    EXPECT_TRUE(zero_size(merged[0].data[0][2]));
    EXPECT_TRUE(zero_size(merged[0].data[1][0]));
    EXPECT_FALSE(zero_size(merged[0].data[1][1]));

    Document parts(kFixtures + "table.pdf");
    const auto tables = find_page_tables(parts.read_page(0));
    ASSERT_EQ(tables.size(), 1u);  // the shaded header row rules nothing of its own
    EXPECT_EQ(tables[0].data[3][0].text, "Washer, large\rand small");
    EXPECT_EQ(tables[0].data[4][0].text, "Total (merged)");
    EXPECT_TRUE(zero_size(tables[0].data[4][1]));
}

TEST(TableEngineTest, RunningTextIsNoTable) {
    for (const char* name : {"fonts.pdf", "two_columns.pdf", "rotated.pdf", "subset_font.pdf"}) {
        Document doc(kFixtures + name);
        for (int i = 0; i < doc.page_count(); ++i) EXPECT_TRUE(find_page_tables(doc.read_page(i)).empty()) << name;
    }
}

// Typeset documents: only their real tables are found, among them a borderless one whose number
// columns are aligned on the right.
TEST(TableEngineTest, TablesOfTypesetDocuments) {
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> cases = {
        {"corpus/latex_article.pdf",
         {{"Format", "Pages", "Lines"}, {"Report", "12", "480"}, {"Manual", "140", "6200"}, {"Letter", "1", "35"}}},
        {"corpus/groff_twocol.pdf", {}},
        {"corpus/groff_ms.pdf", {}},
    };
    for (const auto& [name, expected] : cases) {
        Document doc(kFixtures + name);
        std::vector<PageTable> found;
        for (int i = 0; i < doc.page_count(); ++i)
            for (PageTable& t : find_page_tables(doc.read_page(i))) found.push_back(std::move(t));
        if (expected.empty()) {
            EXPECT_TRUE(found.empty()) << name;
        } else {
            ASSERT_EQ(found.size(), 1u) << name;
            EXPECT_EQ(found[0].extraction_method, "stream");
            EXPECT_EQ(texts(found[0]), expected);
        }
    }
}

// Borderless tables made by LibreOffice Writer and by groff's tbl without rules, between
// paragraphs of running text (tests/fixtures/pdf/tables/, rebuilt by make_tables.sh).
TEST(TableEngineTest, BorderlessTablesOfLibreOfficeAndTbl) {
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> cases = {
        {"tables/libreoffice_borderless.pdf",
         {{"Item", "Shelf", "Store", "Price"},
          {"Apples", "42", "120", "0.40"},
          {"Pears", "17", "60", "0.55"},
          {"Plums", "8", "35", "0.25"},
          {"Cherries", "230", "900", "0.05"},
          {"Quinces", "3", "12", "1.10"}}},
        {"tables/groff_borderless.pdf",
         {{"Planet", "Distance", "Year", "Moons"},
          {"Mercury", "0.39", "88", "0"},
          {"Venus", "0.72", "225", "0"},
          {"Earth", "1.00", "365", "1"},
          {"Mars", "1.52", "687", "2"}}},
    };
    for (const auto& [name, expected] : cases) {
        Document doc(kFixtures + name);
        const auto tables = find_page_tables(doc.read_page(0));
        ASSERT_EQ(tables.size(), 1u) << name;
        EXPECT_EQ(tables[0].extraction_method, "stream") << name;
        EXPECT_EQ(texts(tables[0]), expected) << name;
    }
}

// Two TeX Live manuals (tests/fixtures/pdf/debian/): a two-column page whose contents and body
// text line up row by row holds no table; two small tables set side by side beside their own
// source listing are two tables, every row kept, the listing in neither.
TEST(TableEngineTest, TextColumnsListingsAndSideBySideTables) {
    Document news(kFixtures + "debian/ltnews32.pdf");
    EXPECT_TRUE(find_page_tables(news.read_page(0)).empty());

    Document manual(kFixtures + "debian/colortbl.pdf");
    const auto tables = find_page_tables(manual.read_page(4));
    ASSERT_EQ(tables.size(), 2u);
    std::vector<std::vector<std::string>> expected;
    for (int row = 1; row <= 13; ++row) expected.push_back({"test", "row " + std::to_string(row)});
    for (const PageTable& t : tables) {
        EXPECT_EQ(t.extraction_method, "stream");
        EXPECT_EQ(texts(t), expected);
    }
    EXPECT_LT(tables[0].right(), tables[1].left);
}

// A page of 120 x 120 letters set apart: a run of more columns than any table has is passed
// over, not split column by column.
TEST(TableEngineTest, GridOfLettersIsNoTable) {
    std::string content = "BT /F1 4 Tf\n";
    for (int r = 0; r < 120; ++r)
        for (int c = 0; c < 120; ++c)
            content += "1 0 0 1 " + std::to_string(6 + 5 * c) + " " + std::to_string(780 - 6 * r) + " Tm (x) Tj\n";
    content += "ET";
    zt_test::TempDir dir;
    Document doc(dir.write("grid.pdf", zt_test::minimal_pdf({content})));
    const PageContent page = doc.read_page(0);
    ASSERT_EQ(page.chars.size(), 120u * 120u);
    EXPECT_TRUE(find_page_tables(page).empty());
}

// The box covers every character of the table in MuPDF's glyph geometry too.
TEST(TableEngineTest, BoxCoversTheCharactersInBothGeometries) {
    Document doc(kFixtures + "text_dict.pdf");
    const PageContent page = doc.read_page(4);
    auto tables = find_page_tables(page);
    PageReader reader(kFixtures + "text_dict.pdf");
    const TextDict dict = reader.read_text_dict(4, true).dict;
    cover_char_boxes(tables, dict);
    size_t covered = 0;
    for (const DictBlock& block : dict.blocks)
        for (const DictLine& line : block.lines)
            for (const DictSpan& span : line.spans)
                for (const Rect& r : span.char_boxes) {
                    if (r.y0 > 400) continue;  // the paragraph
                    const bool inside = std::any_of(tables.begin(), tables.end(), [&](const PageTable& t) {
                        return r.x0 >= t.left && r.x1 <= t.right() && r.y0 >= t.top && r.y1 <= t.bottom();
                    });
                    EXPECT_TRUE(inside) << span.text;
                    ++covered;
                }
    EXPECT_GT(covered, 60u);
    for (const Char& c : page.chars) {
        const double top = page.height - c.y1, bottom = page.height - c.y0;
        if (top > 400) continue;
        EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [&](const PageTable& t) {
            return c.x0 >= t.left && c.x1 <= t.right() && top >= t.top && bottom <= t.bottom();
        })) << c.text;
    }
}

TEST(TableEngineTest, RecordsInTheJsonForm) {
    PageTable table{"stream", 10, 20, 30, 40, {{{10, 20, 5, 6, "A"}}}};
    const Value record = table_record(table);
    EXPECT_EQ(record.dump(), R"({"extraction_method":"stream","top":10.0,"left":20.0,"width":30.0,"height":40.0,)"
                             R"("right":50.0,"bottom":50.0,"data":[[{"top":10.0,"left":20.0,"width":5.0,)"
                             R"("height":6.0,"text":"A"}]]})");
}

}  // namespace
