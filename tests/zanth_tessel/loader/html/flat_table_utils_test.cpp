/*
 * Checks how rows of flat elements, each holding its cells under "row_item", become grids of text
 * with their spans filled in, are split into tables by row type, and are tied to the pictures
 * their text mentions. Rows are built by hand with row(), so no HTML has to be parsed for them; an
 * HtmlDocument appears where a page budget is needed. The steps are tested one by one
 * (extract_table, extract_table_row_type, parse_table_data) and together through generate_tables,
 * which turns bad rows into logged warnings but lets TableTooLargeError through.
 */
#include "zanth_tessel/loader/html/utils/flat_table_utils.hpp"

#include <gtest/gtest.h>

#include "formats/html/html_document.hpp"
#include "platform/zanth_core/logger_manager.hpp"

namespace zanth_tessel::loader {
namespace {

using Grid = FlatTableUtils::Grid;

// A cell as the flat merger builds it: text, its tag and the span attributes as written.
struct Cell {
    std::string text;
    std::string tag = "td";
    // Null stands for an absent attribute, for which row() writes no key. The spans are Values,
    // not strings, so that a case can pass text, an integer or a wrong type.
    Value colspan = nullptr;
    Value rowspan = nullptr;
};

// Builds a row as an element of empty text. The default tags name neither thead nor tfoot, so the
// type of such a row rests on the tags of its cells.
model::Element row(std::vector<Cell> cells, std::vector<std::string> tags = {"table", "tr"}) {
    model::Element element("", model::ElementMetadata("page.html", "html", "t"));
    Value tag_list = Value::array();
    for (const std::string& t : tags) tag_list.push_back(t);
    element.metadata.set("html_tags", std::move(tag_list));
    Value items = Value::array();
    for (const Cell& c : cells) {
        Value metadata = {{"html_tags", Value::array({c.tag})}};
        if (!c.colspan.is_null()) metadata["colspan"] = c.colspan;
        if (!c.rowspan.is_null()) metadata["rowspan"] = c.rowspan;
        items.push_back({{"text", c.text}, {"structure", "uncategorized"}, {"metadata", std::move(metadata)}});
    }
    element.metadata.set("row_item", std::move(items));
    return element;
}

// Uses a new FlatTableUtils for each call and gives it no budget, so one case cannot influence the
// next.
Grid grid_of(const std::vector<model::Element>& rows) { return FlatTableUtils().extract_table(rows); }

TEST(FlatTableUtils, GridsWithSpans) {
    struct Case {
        const char* name;
        std::vector<model::Element> rows;
        Grid grid;
    };
    // The width estimate leaves out the colspan of a row's last cell: "A" with colspan 2 alone
    // gives one column, and fills two once a row of two cells stands below it. In the worked
    // example A holds columns 0 and 1 of both rows, so b lands in column 2, and c, skipping the
    // slots A carries down, lands there too.
    std::vector<Case> cases = {
        {"plain", {row({{"a"}, {"b"}}), row({{"c"}, {"d"}})}, {{"a", "b"}, {"c", "d"}}},
        {"last colspan not counted", {row({{"A", "td", "2"}}), row({{"c"}, {"d"}})}, {{"A", "A"}, {"c", "d"}}},
        {"single spanning row", {row({{"A", "td", "2"}})}, {{"A"}}},
        {"rowspan", {row({{"A", "td", nullptr, "2"}, {"b"}}), row({{"c"}})}, {{"A", "b"}, {"A", "c"}}},
        {"worked example", {row({{"A", "td", "2", "2"}, {"b"}}), row({{"c"}})}, {{"A", "A", "b"}, {"A", "A", "c"}}},
        // The grid widens to take a cell in rather than drop it past the estimate.
        {"widened for a carried span",
         {row({{"A", "td", "2", "2"}, {"b"}}), row({{"c"}, {"d"}})},
         {{"A", "A", "b", ""}, {"A", "A", "c", "d"}}},
        {"rowspan 0 covers every row",
         {row({{"A", "td", nullptr, "0"}, {"b"}}), row({{"c"}}), row({{"d"}})},
         {{"A", "b"}, {"A", "c"}, {"A", "d"}}},
        {"rowspan past the end stops", {row({{"A", "td", nullptr, "9"}, {"b"}}), row({{"c"}})}, {{"A", "b"}, {"A", "c"}}},
        {"colspan 0 fills the row", {row({{"a"}, {"b"}, {"c"}}), row({{"X", "td", "0"}})}, {{"a", "b", "c"}, {"X", "X", "X"}}},
        {"row without cells", {row({{"A", "td", nullptr, "2"}, {"b"}}), row({})}, {{"A", "b"}, {"A", ""}}},
        {"span text with blanks and plus", {row({{"A", "td", " 2 "}, {"b"}}), row({{"c", "td", "+2"}, {"d"}})},
         {{"A", "A", "b"}, {"c", "c", "d"}}},
        // A negative span reads as 1 whether it is a number or text.
        {"negative spans", {row({{"A", "td", -3, -2}, {"b", "td", "-3"}}), row({{"c"}, {"d"}})},
         {{"A", "b"}, {"c", "d"}}},
        {"integer spans", {row({{"A", "td", 2}, {"b"}}), row({{"c"}, {"d"}, {"e"}})}, {{"A", "A", "b"}, {"c", "d", "e"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid_of(c.rows), c.grid) << c.name;
        // One object run twice on the same rows must give equal tables, so a call may leave
        // nothing behind that changes the next.
        FlatTableUtils twice;
        EXPECT_EQ(twice.generate_tables(c.rows), twice.generate_tables(c.rows)) << c.name;
    }
    EXPECT_TRUE(FlatTableUtils().generate_tables({}).empty());
}

TEST(FlatTableUtils, RowTypesAndSplits) {
    using Types = std::vector<std::string>;
    // The types run parallel to the rows of source, one for each row; each expected table starts
    // with its header row.
    struct Case {
        const char* name;
        Types types;
        Grid source;
        std::vector<Grid> tables;
    };
    // Headers in a row merge column by column, an empty cell included, so "Name" and "" give
    // "Name\n"; the shortest header sets the width, so "a", "b" over "c" gives just "a\nc". A
    // header after a body or footer row opens a new table, footers move behind the body rows of
    // their table, and a table without a header gets the names "Data 1", "Data 2".
    std::vector<Case> cases = {
        {"body body", {"body", "body"}, {{"a", "b"}, {"c", "d"}}, {{{"Data 1", "Data 2"}, {"a", "b"}, {"c", "d"}}}},
        {"headers join with a line feed",
         {"header", "header", "body"},
         {{"Name", "Age"}, {"", "years"}, {"Ann", "31"}},
         {{{"Name\n", "Age\nyears"}, {"Ann", "31"}}}},
        {"header body header body",
         {"header", "body", "header", "body"},
         {{"h"}, {"b"}, {"H"}, {"B"}},
         {{{"h"}, {"b"}}, {{"H"}, {"B"}}}},
        {"body header body", {"body", "header", "body"}, {{"a"}, {"H"}, {"b"}}, {{{"Data 1"}, {"a"}}, {{"H"}, {"b"}}}},
        {"footer after the body",
         {"header", "footer", "body", "body"},
         {{"h"}, {"f"}, {"b1"}, {"b2"}},
         {{{"h"}, {"b1"}, {"b2"}, {"f"}}}},
        {"footer stays with its table",
         {"header", "body", "footer", "header", "body"},
         {{"h"}, {"b"}, {"f"}, {"H"}, {"B"}},
         {{{"h"}, {"b"}, {"f"}}, {{"H"}, {"B"}}}},
        {"header footer header", {"header", "footer", "header"}, {{"h"}, {"f"}, {"H"}}, {{{"h"}, {"f"}}, {{"H"}}}},
        {"single footer", {"footer"}, {{"f"}}, {{{"Data 1"}, {"f"}}}},
        {"shorter header row", {"header", "header"}, {{"a", "b"}, {"c"}}, {{{"a\nc"}}}},
        {"empty first row", {"body"}, {{}}, {{{}, {}}}},
        {"no rows", {}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(FlatTableUtils().parse_table_data(c.source, c.types), c.tables) << c.name;
    // The second type has no row to go with it, which is an error and not a silent stop.
    EXPECT_THROW(FlatTableUtils().parse_table_data({{"a"}}, {"header", "body"}), IndexError);

    std::vector<model::Element> rows = {
        row({{"h", "td"}}, {"table", "thead", "tr"}),      // thead wins over td
        row({{"f", "th"}}, {"table", "tfoot", "tr"}),      // tfoot wins over th
        row({{"a", "th"}, {"b", "td"}}),                   // mixed: body
        row({}),                                           // no cells: header
        row({{"x", "th"}, {"y", "th"}}),                   // all th: header
    };
    EXPECT_EQ(FlatTableUtils().extract_table_row_type(rows), (Types{"header", "footer", "body", "header", "header"}));
}

TEST(FlatTableUtils, FailuresAreWarningsOrTableErrors) {
    zanth_core::LogCapture logs;
    // A list is neither a number nor text, so the call gives no table at all and the reason shows
    // in the log.
    EXPECT_TRUE(FlatTableUtils().generate_tables({row({{"a", "td", nullptr, std::vector<int>{1}}})}).empty());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Error in generate_elements: rowspan is not text"));

    // A row lacking the "row_item" key is an error, unlike the row with an empty list that row({})
    // builds, which is valid.
    model::Element no_cells("", model::ElementMetadata("page.html", "html", "t"));
    no_cells.metadata.set("html_tags", Value::array({"tr"}));
    EXPECT_TRUE(FlatTableUtils().generate_tables({no_cells}).empty());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Error in generate_elements: 'row_item'"));

    // A bad colspan on the last cell of a row stops the fill; what was written stays.
    std::vector<model::Element> rows = {row({{"a"}, {"b"}}), row({{"c"}, {"d", "td", Value::array()}}), row({{"e"}, {"f"}})};
    // "c" is written before the bad colspan of "d" ends the fill, so the slot of "d" and the whole
    // third row keep their empty strings. The table still has its full size and its generated
    // header.
    std::vector<Grid> tables = FlatTableUtils().generate_tables(rows);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Error in _populate_table: colspan is not text"));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0], (Grid{{"Data 1", "Data 2"}, {"a", "b"}, {"c", ""}, {"", ""}}));

    // Table errors pass through, naming the page: 100 rows of a 1,000-column cell of 1,000 bytes.
    auto doc = html::HtmlDocument::parse("<html></html>", "", "/pages/bomb.html");
    // Rowspan 0 carries the cell through all 100 rows: 100 x 1,000 slots x 1,000 bytes is
    // 100,000,000, over the limit of 67,108,864. The "z" after it matters, since the colspan of a
    // row's last cell is not counted in the width.
    std::vector<model::Element> bomb = {row({{std::string(1000, 'x'), "td", "1000", "0"}, {"z"}})};
    for (int i = 0; i < 99; ++i) bomb.push_back(row({{"y"}}));
    try {
        FlatTableUtils(&doc.budget()).generate_tables(bomb);
        FAIL() << "no error";
    } catch (const TableTooLargeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "HTML table of /pages/bomb.html holds more than 67108864 bytes of cell text (spanning cells repeat "
                  "their text in every slot they cover)");
    }
    // The page's budget counts every table of the page.
    auto spent = html::HtmlDocument::parse("<html></html>", "", "/pages/many.html");
    // Leaves 10 bytes of the page's allowance, so the 11 bytes of the one small cell below no
    // longer fit.
    ASSERT_TRUE(spent.budget().charge_table_text(html::PageBudget::kMaxTableTextBytes - 10));
    EXPECT_THROW(FlatTableUtils(&spent.budget()).generate_tables({row({{"0123456789a"}})}), TableTooLargeError);
}

TEST(FlatTableUtils, TableMedia) {
    model::Element table("| a | [img1] |", model::ElementMetadata("page.html", "html", "t"));
    model::Element picture("[img1]", model::ElementMetadata("page.html", "html", "t"));
    picture.metadata.set("media", Value::array({Value{{"media_id", "img1"}}}));
    model::Element caption("a", model::ElementMetadata("page.html", "html", "t"));
    model::Element elsewhere("zzz", model::ElementMetadata("page.html", "html", "t"));

    // An element belongs to the table when its text occurs in the table's text, so "a" is taken
    // along with the picture and "zzz" is not; the picture passed twice comes back once. The media
    // go to the returned copy and the table passed in stays as it was.
    auto [updated, images] = FlatTableUtils().find_and_update_table_media(table, {picture, picture, caption, elsewhere});
    EXPECT_FALSE(table.metadata.contains("media"));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].text, "[img1]");
    EXPECT_EQ(images[1].text, "a");
    EXPECT_EQ(*updated.metadata.find("media"), Value::array({Value{{"media_id", "img1"}}}));

    // Without a match the copy gets no "media" key, rather than an empty array.
    auto [unchanged, none] = FlatTableUtils().find_and_update_table_media(table, {elsewhere});
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(unchanged.metadata.contains("media"));
}

}  // namespace
}  // namespace zanth_tessel::loader
