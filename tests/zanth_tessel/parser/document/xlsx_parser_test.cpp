/*
 * Checks how the spreadsheet parser turns a sheet's raw_table grid into a text table: empty outer
 * rows and columns are cut, the remaining cells are rendered, and the sheet name becomes a caption
 * unless it is a default one. sheet and grid build the input, and the assertions then read the
 * rendered text together with the trimmed grid and the caption stored in the metadata. Sheets with
 * nothing left are dropped, while a missing or malformed grid fails the call.
 */
#include "zanth_tessel/parser/document/xlsx_parser.hpp"

#include <gtest/gtest.h>

#include "elements.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::parser {
namespace {

using zt_test::element;
using zt_test::metadata;

Value sheet(const Value& grid, const Value& name, const Value& extra = Value::object(), const std::string& structure = "table") {
    Value meta = metadata("xlsx", {{"raw_table", grid}});
    // A discarded value leaves the sheet_name key out, whereas a null is stored under it; the two
    // are separate inputs. The extra keys are written afterwards, so they win over the ones set
    // here.
    if (!name.is_discarded()) meta["sheet_name"] = name;
    for (const auto& [key, value] : extra.items()) meta[key] = value;
    return element("loader text", structure, meta);
}
// A grid built explicitly: a braced list of two-string rows would otherwise read as an object.
Value grid(const std::vector<std::vector<Value>>& rows) {
    Value g = Value::array();
    for (const auto& row : rows) {
        Value r = Value::array();
        for (const auto& cell : row) r.push_back(cell);
        g.push_back(r);
    }
    return g;
}
const Value kNoName = Value(Value::value_t::discarded);

TEST(XLSXParserTest, TrimsRendersAndCaptionsASheet) {
    // The outer ring of this 4 by 4 grid is empty, which leaves the 2 by 2 block in the middle.
    Value g = grid({{"", "", "", ""}, {"", "Name", "Qty", ""}, {"", "Apple", "3", ""}, {"", "", "", ""}});
    Value input = Value::array({sheet(g, "Prices"), sheet(g, "Sheet1", {{"upper_table_caption", "earlier"}})});
    const Value original = input;
    Value out = XLSXParser().parse(input, Kwargs{{"header_footer_tolerance", 1}});
    ASSERT_EQ(out.size(), 2u);
    // The grid's first row is printed as data: the header line holds column numbers and the first
    // column holds row numbers. "Qty" over "3" makes a mixed column, which is aligned left as
    // text.
    const std::string table =
        "|    | 0     | 1   |\n"
        "|---:|:------|:----|\n"
        "|  0 | Name  | Qty |\n"
        "|  1 | Apple | 3   |";
    EXPECT_EQ(out[0].at("text"), "Prices\n\n" + table);
    EXPECT_EQ(out[0].at("metadata").at("upper_table_caption"), "Prices");
    EXPECT_EQ(out[0].at("metadata").at("raw_table"), grid({{"Name", "Qty"}, {"Apple", "3"}}));
    EXPECT_EQ(out[0].at("structure"), "table");
    EXPECT_EQ(out[1].at("text"), table);
    // A default sheet name leaves an existing caption in the metadata untouched, but that caption
    // is not put in front of the text.
    EXPECT_EQ(out[1].at("metadata").at("upper_table_caption"), "earlier");
    EXPECT_EQ(input, original);
}

TEST(XLSXParserTest, OnlyDefaultSheetNamesGoWithoutCaption) {
    const Value one = grid({{"x"}});
    // A name counts as default when the whole of it is "Sheet" followed by digits, in that case
    // and with no space; an empty, null or absent name is treated the same way. "Sheet" without a
    // digit is therefore a real caption.
    const std::vector<std::pair<Value, bool>> cases = {
        {"Sheet1", false}, {"Sheet12", false}, {"", false}, {nullptr, false}, {kNoName, false},
        {"Sheet", true},   {"sheet1", true},   {"Sheet 1", true}, {"Sheet1a", true}, {"My Sheet1", true},
        {"Data", true},
    };
    for (const auto& [name, captioned] : cases) {
        Value out = XLSXParser().parse(Value::array({sheet(one, name, {{"upper_table_caption", "old"}})}));
        ASSERT_EQ(out.size(), 1u);
        const Value& meta = out[0].at("metadata");
        if (captioned) {
            EXPECT_EQ(meta.at("upper_table_caption"), name);
            EXPECT_EQ(out[0].at("text"), name.get<std::string>() + "\n\n|    | 0   |\n|---:|:----|\n|  0 | x   |");
        } else {
            EXPECT_EQ(meta.at("upper_table_caption"), "old") << name.dump();
            EXPECT_EQ(out[0].at("text"), "|    | 0   |\n|---:|:----|\n|  0 | x   |");
        }
    }
}

TEST(XLSXParserTest, OnlyOuterEmptyRowsAndColumnsAreTrimmed) {
    struct Case {
        Value grid, trimmed;
    };
    const std::vector<Case> cases = {
        {grid({{"", "", ""}, {"", "", "v"}, {"", "", ""}}), grid({{"v"}})},
        {grid({{"a", "", ""}, {"", "", ""}, {"", "", "b"}}), grid({{"a", "", ""}, {"", "", ""}, {"", "", "b"}})},
        {grid({{"", "x"}, {"y", "z"}, {"", "w"}}), grid({{"", "x"}, {"y", "z"}, {"", "w"}})},  // first column used once
        {grid({{" ", ""}, {" ", ""}}), grid({{" "}, {" "}})},                                  // blanks are content
        {grid({{"", "v", ""}, {nullptr, "w", ""}}), grid({{"", "v"}, {nullptr, "w"}})},        // null is not empty
    };
    for (const auto& c : cases) {
        Value out = XLSXParser().parse(Value::array({sheet(c.grid, "Sheet1")}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].at("metadata").at("raw_table"), c.trimmed) << c.grid.dump();
    }
    // The empty middle row and column of this grid have content on both sides, so they are printed
    // as blank cells instead of being closed up.
    Value inner = XLSXParser().parse(Value::array({sheet(cases[1].grid, "Sheet1")}));
    EXPECT_EQ(inner[0].at("text"),
              "|    | 0   | 1   | 2   |\n|---:|:----|:----|:----|\n|  0 | a   |     |     |\n"
              "|  1 |     |     |     |\n|  2 |     |     | b   |");
}

TEST(XLSXParserTest, SheetsWithNothingLeftAreDroppedKeepingOrder) {
    // B is made of empty cells, C has no rows and D has rows without cells; the three disappear,
    // and A and E keep their order and their own structure values.
    Value input = Value::array({
        sheet(grid({{"first"}}), "A", Value::object(), "uncategorized"),
        sheet(grid({{"", ""}, {"", ""}}), "B"),
        sheet(Value::array(), "C"),
        sheet(grid({{}, {}}), "D"),
        sheet(grid({{"1", "2.5"}, {"10", "3"}}), "E", Value::object(), "paragraph"),
    });
    Value out = XLSXParser().parse(input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].at("metadata").at("sheet_name"), "A");
    EXPECT_EQ(out[0].at("structure"), "uncategorized");
    EXPECT_EQ(out[1].at("structure"), "paragraph");
    // Columns that hold just numbers are aligned right, and 3 is padded after the digit so that it
    // lines up with the units of 2.5.
    EXPECT_EQ(out[1].at("text"), "E\n\n|    |   0 |   1 |\n|---:|----:|----:|\n|  0 |   1 | 2.5 |\n|  1 |  10 | 3   |");
    EXPECT_EQ(XLSXParser().parse(Value::array()), Value::array());
}

TEST(XLSXParserTest, RaggedRowsNeverLoseContent) {
    Value out = XLSXParser().parse(Value::array({sheet(grid({{"", "a", ""}, {""}, {"", "b"}}), "Sheet1")}));
    ASSERT_EQ(out.size(), 1u);
    // The first column is empty in all three rows and goes. The short middle row then has no cells
    // but stays, because rows with content surround it, and the first row keeps its trailing empty
    // cell.
    EXPECT_EQ(out[0].at("metadata").at("raw_table"), grid({{"a", ""}, {}, {"b"}}));
}

TEST(XLSXParserTest, MissingOrMalformedRawTableFails) {
    Value no_table = element("t", "table", metadata("xlsx", {{"sheet_name", "S"}}));
    try {
        // The valid first sheet shows that one bad element fails the whole call; no partial result
        // is returned. The message has to name the missing key.
        XLSXParser().parse(Value::array({sheet(grid({{"a"}}), "Sheet1"), no_table}));
        FAIL() << "expected an attribute error";
    } catch (const AttributeError& e) {
        EXPECT_NE(std::string(e.what()).find("raw_table"), std::string::npos);
    }
    EXPECT_THROW(XLSXParser().parse(Value::array({sheet("a,b", "Sheet1")})), TypeError);
    // An array is not enough: its entries must be rows, so a flat list of strings is rejected like
    // the plain string above.
    EXPECT_THROW(XLSXParser().parse(Value::array({sheet(Value::array({"a", "b"}), "Sheet1")})), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::parser
