/*
 * Follows an HTML table from markup to text in two steps. TableUtils first lays the cells out as a
 * rectangular grid, with spans filled in, a type for each row and a width for each column;
 * convert_to_texts then renders such a value as one or more pipe tables. The grid tests start from
 * parsed markup, while the rendering tests build the intermediate value by hand, so each step can
 * fail on its own. Tables that would grow too large end in TableTooLargeError in either step.
 */
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

#include <gtest/gtest.h>

#include "formats/html/html_document.hpp"
#include "platform/zanth_core/logger_manager.hpp"

namespace zanth_tessel::loader {
namespace {

// Takes the first table of the page, which for nested tables is the outer one. Markup without a
// table makes at(0) throw.
Value table_of(const std::string& table_html) {
    auto doc = html::HtmlDocument::parse("<html><body>" + table_html + "</body></html>");
    return TableUtils(doc.root().xpath("//table").at(0)).get_table();
}

// Rows are taken as written, so an expected grid must spell out its empty slots as "".
Value grid(std::initializer_list<std::initializer_list<const char*>> rows) {
    Value out = Value::array();
    for (auto row : rows) {
        Value r = Value::array();
        for (const char* c : row) r.push_back(c);
        out.push_back(r);
    }
    return out;
}

// Snippet -> grid, row types and widths of one table.
TEST(TableUtils, GridsOfTables) {
    // Null content or widths leave that comparison out, whereas an empty array is a real
    // expectation. The row types are compared in each case.
    struct Case {
        const char* name;
        std::string html;
        Value content, types, widths;
    };
    // In the worked example "Name" fills two slots and "Age" both header rows; the widths 5, 4 and
    // 3 come from "First", "Name" or "Last", and "Age". The last cell of a row adds only one
    // column to the width estimate, so "a" beside a colspan=3 "b" stays 2 wide. A rowspan of 0
    // reaches the table's last row and a colspan of 0 the row's end. "2px" is read as 2, while "",
    // "%5" and -3 count as 1. A nested table stays in the cell as markup.
    const Case cases[] = {
        {"worked example",
         "<table><tr><th colspan=2>Name</th><th rowspan=2>Age</th></tr><tr><th>First</th><th>Last</th></tr>"
         "<tr><td>Ann</td><td>Lee</td><td>30</td></tr></table>",
         grid({{"Name", "Name", "Age"}, {"First", "Last", "Age"}, {"Ann", "Lee", "30"}}),
         Value::array({"header", "header", "body"}), Value::array({5, 4, 3})},
        {"no rows", "<table><caption>c</caption></table>", Value::array(), Value::array(), Value::array()},
        {"ragged", "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td></tr></table>",
         grid({{"a", "b", "c"}, {"d", "", ""}}), Value::array({"body", "body"}), Value::array({1, 1, 1})},
        {"last colspan counts one", "<table><tr><td>a</td><td colspan=3>b</td></tr></table>", grid({{"a", "b"}}),
         Value::array({"body"}), Value::array({1, 1})},
        {"zero spans", "<table><tr><td>x</td><td>y</td><td>z</td></tr><tr><td colspan=0>a</td></tr>"
                       "<tr><td rowspan=0>r</td><td>s</td></tr><tr><td>t</td></tr></table>",
         grid({{"x", "y", "z"}, {"a", "a", "a"}, {"r", "s", ""}, {"r", "t", ""}}),
         Value::array({"body", "body", "body", "body"}), Value::array({1, 1, 1})},
        {"overlap overwrites", "<table><tr><td>a</td><td rowspan=2>b</td></tr><tr><td colspan=2>c</td></tr></table>",
         grid({{"a", "b"}, {"c", "c"}}), Value::array({"body", "body"}), Value::array({1, 1})},
        // The estimate is 2 wide; the second row's cell starts past it and widens the grid.
        {"start column widens", "<table><tr><td rowspan=2 colspan=2>A</td></tr><tr><td>b</td></tr></table>",
         grid({{"A", "A", ""}, {"A", "A", "b"}}), Value::array({"body", "body"}), Value::array({1, 1, 1})},
        {"span past edge is cut", "<table><tr><td rowspan=2 colspan=2>A</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
         grid({{"A", "A", "b", ""}, {"A", "A", "c", "d"}}), Value::array({"body", "body"}), Value::array({1, 1, 1, 1})},
        {"spans HTML would read", "<table><tr><td colspan='2px'>a</td><td rowspan=''>b</td><td colspan='%5'>c</td>"
                                  "<td colspan=-3>d</td><td colspan=' 1_0 '>e</td></tr></table>",
         grid({{"a", "a", "b", "c", "d", "e"}}), Value::array({"body"}), Value::array({1, 1, 1, 1, 1, 1})},
        {"cell text", "<table><tr><td>Total <b>12</b> kg</td><td>a<br>b <img src=x> <a href=y>link</a></td>"
                      "<td>See<table><tr><td>in</td></tr></table></td><td>&lt;&amp;<i>&lt;</i><script>s()</script></td></tr></table>",
         grid({{"Total 12 kg", "a b link", "See <table><tr><td>in</td></tr></table>", "<&<s()"}}), Value::array({"body"}),
         Value::array({11, 8, 39, 6})},
        // Blocks and line breaks part words at any depth; inline elements join only what the page joins.
        {"cell blocks", "<table><tr><td><p>a</p><p>b</p></td><td><span>x<br>y</span>z</td><td> <b>1</b><i>2</i>\n 3 </td></tr></table>",
         grid({{"a b", "x yz", "12 3"}}), Value::array({"body"}), Value::array({3, 4, 4})},
        {"row types", "<table><thead><tr><td>h</td></tr></thead><tfoot><tr><th>f</th></tr></tfoot>"
                      "<tbody><tr><th>t</th></tr><tr><th>m</th><td>x</td></tr>"
                      "<tr><th>n<table><tr><td>i</td></tr></table></th></tr><tr><div><td>w</td></div></tr></tbody></table>",
         Value(), Value::array({"header", "footer", "header", "body", "body", "body"}), Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value t = table_of(c.html);
        if (!c.content.is_null()) {
            EXPECT_EQ(t["table_content"], c.content);
        }
        EXPECT_EQ(t["table_meta"]["table_row_type"], c.types);
        if (!c.widths.is_null()) {
            EXPECT_EQ(t["table_meta"]["max_char_count_per_column"], c.widths);
        }
    }
}

TEST(TableUtils, SecondCallIsEqualAndSpansAreBounded) {
    auto doc = html::HtmlDocument::parse("<html><body><table><tr><td colspan=99999>a</td><td rowspan=999999>b</td></tr>"
                                         "</table></body></html>");
    // The same object is asked twice: the first call must not change what the second one returns.
    TableUtils table(doc.root().xpath("//table").at(0));
    Value first = table.get_table();
    EXPECT_EQ(table.get_table(), first);
    // The first colspan is cut to 1000 and the last cell adds one column: 1000 + 1 = 1001.
    EXPECT_EQ(first["table_meta"]["max_char_count_per_column"].size(), 1001u);

    // Five rows of 1,000 cells, each 1,000 columns wide, ask for nearly five million slots from
    // about 115 KB of markup.
    std::string big = "<table>";
    for (int r = 0; r < 5; ++r) {
        big += "<tr>";
        for (int c = 0; c < 1000; ++c) big += "<td colspan=1000>x</td>";
        big += "</tr>";
    }
    EXPECT_THROW(table_of(big + "</table>"), TableTooLargeError);
}

// Cell text comes from the tree: character references decoded once, no markup pattern over text.
TEST(TableUtils, CellTextKeepsWhatTheReaderSees) {
    // "&amp;amp;" must come out as "&amp;", not "&". The decoded "<div>" is text and must not be
    // dropped as a tag, while the real comment vanishes and the <br> becomes a space.
    Value t = table_of("<table><tr><td>if a&lt;b and c&gt;d then</td><td><code>&lt;div&gt;</code> &amp;amp;</td>"
                       "<td>x<br>y <!-- note --> <b>z</b></td></tr></table>");
    EXPECT_EQ(t["table_content"], grid({{"if a<b and c>d then", "<div> &amp;", "x y z"}}));
}

// Text copied over spans is bounded per table and per page, naming the page.
TEST(TableUtils, ReplicatedTextIsBounded) {
    // The rowspan of 0 covers all 100 rows, so 1,000 bytes are repeated in 1,000 * 100 slots:
    // 100,000,000 bytes against a bound of 67,108,864. The "z" cell is needed because a colspan in
    // the row's last cell would count as one column.
    std::string replicated = "<table><tr><td colspan=1000 rowspan=0>" + std::string(1000, 'x') + "</td><td>z</td></tr>";
    for (int i = 0; i < 99; ++i) replicated += "<tr><td>y</td></tr>";
    replicated += "</table>";
    // Returns the error's text so that it can be compared whole. The spent bytes are charged to
    // the page before the table is read, standing for tables that came earlier.
    auto message = [](const std::string& table, std::size_t spent) {
        auto doc = html::HtmlDocument::parse("<html><body>" + table + "</body></html>", "", "/pages/t.html");
        doc.budget().charge_table_text(spent);
        try {
            TableUtils(doc.root().xpath("//table").at(0)).get_table();
        } catch (const TableTooLargeError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(replicated, 0),
              "HTML table of /pages/t.html holds more than 67108864 bytes of cell text (spanning cells repeat their "
              "text in every slot they cover)");
    // The padded rendering counts: 600 rows under a cell as wide as the width cap in each of
    // 1,000 columns.
    std::string padded = "<table><tr><td colspan=999>" + std::string(128, 'x') + "</td><td>" + std::string(128, 'x') +
                         "</td></tr>";
    // The cell text is small, 128,000 bytes in the first row and one letter in each other row.
    // Padding 600 * 1,000 slots to 128 characters makes 76.8 million bytes, which is what goes
    // over.
    for (int i = 0; i < 599; ++i) padded += "<tr><td>y</td></tr>";
    EXPECT_NE(message(padded + "</table>", 0)
                  .find("holds more than 67108864 bytes of cell text (its text rendering pads its cells to their "
                        "columns' widths)"),
              std::string::npos);
    // The page's budget is shared by its tables.
    EXPECT_EQ(message("<table><tr><td>abc</td></tr></table>", html::PageBudget::kMaxTableTextBytes - 8),
              "HTML tables of /pages/t.html hold more than 268435456 bytes of cell text (in the table that went "
              "over, its text rendering pads its cells to their columns' widths)");
    // The same small table passes on an unspent budget. With 8 bytes left, above, its three
    // letters fit but their rendering does not.
    EXPECT_EQ(message("<table><tr><td>abc</td></tr></table>", 0), "no error");

    // Only row types and widths are filled in and the content stays empty. The size error
    // therefore has to come from these numbers, before the absent rows are read.
    Value wide = {{"table_meta", {{"table_row_type", Value::array()}, {"max_char_count_per_column", Value::array()}}},
                  {"table_content", Value::array()}};
    for (int c = 0; c < 1000; ++c) wide["table_meta"]["max_char_count_per_column"].push_back(128);
    for (int r = 0; r < 600; ++r) wide["table_meta"]["table_row_type"].push_back("body");
    EXPECT_THROW(TableUtils::convert_to_texts(wide), TableTooLargeError);
}

TEST(TableUtils, ConvertToTexts) {
    // A header row that follows body rows starts a new text table, so these five rows give two.
    // The footer is held back to the end of its table: "Sum" stands before "nib" in the input and
    // after it in the output.
    Value t = Value::parse(R"({"table_meta": {"table_row_type": ["header", "body", "header", "footer", "body"],
        "max_char_count_per_column": [4, 3]},
        "table_content": [["Name", "Qty"], ["pen", "2"], ["Tool", "Use"], ["Sum", "12"], ["nib", "1"]]})");
    std::vector<std::string> texts = TableUtils::convert_to_texts(t);
    ASSERT_EQ(texts.size(), 2u);
    // A separator has two dashes more than the column's width, for the spaces round each cell:
    // width 4 gives 6 dashes.
    EXPECT_EQ(texts[0], "| Name | Qty |\n|------|-----|\n| pen  | 2   |\n");
    EXPECT_EQ(texts[1], "| Tool | Use |\n|------|-----|\n| nib  | 1   |\n| Sum  | 12  |\n");

    Value body = Value::parse(R"({"table_meta": {"table_row_type": ["body", "body"], "max_char_count_per_column": [3, 2]},
        "table_content": [["a", "bb"], ["ccc", "d"]]})");
    EXPECT_EQ(TableUtils::convert_to_texts(body),
              std::vector<std::string>{"| Data 1 | Data 2 |\n|--------|--------|\n| a      | bb     |\n| ccc    | d      |\n"});
    // Without a header row, names are generated, and they count towards the widths. "Data 1" has 6
    // characters, so [3, 2] becomes [6, 6] in the very value that was passed in.
    EXPECT_EQ(body["table_meta"]["max_char_count_per_column"], Value::array({6, 6}));

    // A column wider than the width cap is padded to its widest cell within the cap; the stored
    // width stays the widest cell's.
    const std::string note(300, 'n');
    Value noted = Value::parse(R"({"table_meta": {"table_row_type": ["header", "body", "body"],
        "max_char_count_per_column": [2, 300]}, "table_content": [["id", "note"], ["1", ""], ["2", "short"]]})");
    // The long note runs past its column, while the other cells are padded to 5, the length of
    // "short".
    noted["table_content"][1][1] = note;
    EXPECT_EQ(TableUtils::convert_to_texts(noted),
              std::vector<std::string>{"| id | note  |\n|----|-------|\n| 1  | " + note + " |\n| 2  | short |\n"});
    EXPECT_EQ(noted["table_meta"]["max_char_count_per_column"], Value::array({2, 300}));

    // A footer met before a split ends only its own text table.
    Value split = Value::parse(R"({"table_meta": {"table_row_type": ["body", "footer", "header", "body"],
        "max_char_count_per_column": [6]}, "table_content": [["a"], ["Total"], ["H"], ["b"]]})");
    // The first part has no header of its own and gets "Data 1", which is followed by its body row
    // and footer. The second starts at "H" and uses the same column width of 6.
    std::vector<std::string> parts = TableUtils::convert_to_texts(split);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "| Data 1 |\n|--------|\n| a      |\n| Total  |\n");
    EXPECT_EQ(parts[1], "| H      |\n|--------|\n| b      |\n");

    Value empty = {{"table_meta", {{"table_row_type", Value::array()}, {"max_char_count_per_column", Value::array()}}},
                   {"table_content", Value::array()}};
    // A table without rows gives one empty text, not an empty list.
    EXPECT_EQ(TableUtils::convert_to_texts(empty), std::vector<std::string>{""});
    // Missing metadata is an error, unlike metadata whose lists are empty.
    Value failed = {{"table_meta", Value::object()}, {"table_content", Value::array()}};
    EXPECT_THROW(TableUtils::convert_to_texts(failed), KeyError);
    // Two row types stand against one row of content. Rows are looked up by the position of their
    // type, so a list of types longer than the content fails.
    Value short_rows = Value::parse(R"({"table_meta": {"table_row_type": ["header", "body"],
        "max_char_count_per_column": [1]}, "table_content": [["a"]]})");
    EXPECT_THROW(TableUtils::convert_to_texts(short_rows), IndexError);

    EXPECT_EQ(TableUtils::print_row({"a", "b"}), "| a | b |\n");
    // With no cells the opening and closing bars still appear, and the separator keeps the same
    // form.
    EXPECT_EQ(TableUtils::print_row({}), "||\n");
    EXPECT_EQ(TableUtils::print_table_separator({}), "||\n");
    // A width of 0 still leaves the two dashes that stand under the cell's spaces.
    EXPECT_EQ(TableUtils::print_table_separator({0}), "|--|\n");
}

}  // namespace
}  // namespace zanth_tessel::loader
