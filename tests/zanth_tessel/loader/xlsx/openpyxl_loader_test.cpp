/*
 * Builds xlsx packages from XML fragments, writes them as zip files into a temporary directory,
 * loads them and compares the elements: one per worksheet, with a grid of cell texts in
 * `raw_table` and a Markdown table in `text`. The small helpers nest to make the sheet XML, and
 * the fixture adds the shared strings and styles, which cells refer to by position. Reordering an
 * entry in either table therefore changes what the cases using it mean. The closing tests use
 * large sheets to show which sizes load whole and which fail the workbook.
 */
#include "zanth_tessel/loader/xlsx/openpyxl_loader.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader {
namespace {

// A cell's `s` attribute counts the `xf` entries from 0: 1 is a percentage, 2 a date, 3 a time of
// day, 4 an elapsed time, and 5 the custom date and time format declared in `numFmts`. Add new
// styles at the end and raise `count`, or the existing cases shift.
const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm:ss\"/></numFmts>"
    "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"9\"/><xf numFmtId=\"14\"/><xf numFmtId=\"21\"/>"
    "<xf numFmtId=\"46\"/><xf numFmtId=\"164\"/></cellXfs>";
// Cells with `t="s"` hold an index into this list: 0 is Name, 1 the padded text, 2 the rich text
// with a phonetic run, 3 Q1. There are four entries, so the 99 used further down is out of range.
const char* kStrings = "<si><t>Name</t></si><si><t xml:space=\"preserve\">  padded \n</t></si>"
                       "<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>phonetic</t></rPh></si><si><t>Q1</t></si>";

// Nothing is escaped, which lets cases pass formulas, inline strings, CDATA and entities as `v`; a
// plain value has to be wrapped by the helper below. `attrs` must bring its own leading space, or
// the tag is malformed.
std::string c(const std::string& ref, const std::string& v, const std::string& attrs = "") {
    return "<c r=\"" + ref + "\"" + attrs + ">" + v + "</c>";
}
std::string v(const std::string& value) { return "<v>" + value + "</v>"; }
std::string row(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

class OpenpyxlLoaderTest : public ::testing::Test {
protected:
    // Each call writes the same book.xlsx, which is why the tests can expect that name as the
    // source and in error messages.
    Value load(const std::vector<zt_test::Sheet>& sheets, const std::string& workbook_pr = "") {
        std::string path = dir_.file("book.xlsx");
        zt_test::write_zip(path, zt_test::xlsx_package(sheets, kStrings, kStyles, workbook_pr));
        return OpenpyxlLoader().load(path);
    }
    // Loads a single sheet and returns its raw table. `at(0)` throws if the loader gave no
    // element, so a missing sheet fails the test at once.
    Value grid(const std::string& data, const std::string& after = "", const std::string& workbook_pr = "") {
        Value out = load({{"S", data, after, ""}}, workbook_pr);
        return out.at(0)["metadata"]["raw_table"];
    }
    // GoogleTest makes a new fixture object for each test, so files do not carry over from one
    // test to another.
    zt_test::TempDir dir_;
};

TEST_F(OpenpyxlLoaderTest, OneTableElementPerSheetInTabOrder) {
    Value out = load({{"First", row(1, c("A1", v("1"))), "", ""},
                      {"Hidden ", row(1, c("A1", v("2"))), "", "hidden"},
                      {"Chart", "", "", "", true},
                      {"Empty", "", "", ""}});
    ASSERT_EQ(out.size(), 3u);
    struct Want {
        const char* name;
        // The chart sheet gives no element but still takes up position 3, so Empty is page 4. The
        // hidden sheet is loaded, and the trailing space in its name is kept.
        int page;
    } want[] = {{"First", 1}, {"Hidden ", 2}, {"Empty", 4}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Value& m = out[i]["metadata"];
        EXPECT_EQ(out[i]["structure"], "table");
        EXPECT_EQ(m["sheet_name"], want[i].name);
        EXPECT_EQ(m["page_number"], want[i].page);
        EXPECT_EQ(m["source"], "book.xlsx");
        EXPECT_EQ(m["source_type"], "xlsx");
        EXPECT_EQ(m["loaded_datetime"], out[0]["metadata"]["loaded_datetime"]);
        std::vector<std::string> keys;
        for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "sheet_name", "raw_table",
                                                  "page_number"}));
    }
    // The Markdown header holds column numbers and the first column row numbers, both from 0. The
    // first row of the sheet is thus ordinary data, not a heading.
    EXPECT_EQ(out[0]["text"], "|    |   0 |\n|---:|----:|\n|  0 |   1 |");
    // A sheet without cells still gives an element, with an empty grid and no text.
    EXPECT_EQ(out[2]["metadata"]["raw_table"], Value::array());
    EXPECT_EQ(out[2]["text"], "");
}

TEST_F(OpenpyxlLoaderTest, GridFromA1WithMergedRanges) {
    // The grid starts at A1 wherever the first cell lies: a lone C3 gives two blank rows and two
    // blank columns before it.
    EXPECT_EQ(grid(row(3, c("C3", v("x"), " t=\"str\""))), Value::parse(R"([["","",""],["","",""],["","","x"]])"));
    // The top-left text is repeated over the merged range. B4 has its own stored 9, but it lies
    // inside B2:B4 and so shows the 7 of B2.
    EXPECT_EQ(grid(row(1, c("A1", v("3"), " t=\"s\"")) + row(2, c("B2", v("7"))) + row(4, c("B4", v("9"))),
                   "<mergeCells><mergeCell ref=\"A1:C1\"/><mergeCell ref=\"B2:B4\"/></mergeCells>"),
              Value::parse(R"([["Q1","Q1","Q1"],["","7",""],["","7",""],["","7",""]])"));
    // A merged range whose top-left cell is empty is empty throughout.
    EXPECT_EQ(grid(row(1, c("B1", v("covered"), " t=\"str\"")), "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>"),
              Value::parse(R"([["",""]])"));
    // Overlapping ranges, as the reference reader resolves them: a covered position shows the
    // top-left cell of the first range holding it, and nothing when that cell is itself covered.
    const std::string abc = row(1, c("A1", v("a"), " t=\"str\"")) + row(2, c("B2", v("b"), " t=\"str\"")) +
                            row(3, c("C3", v("c"), " t=\"str\""));
    // Order matters. With A1:B2 first, B2 belongs to that range and shows "a", while C3 looks to
    // B2, which is covered, and stays blank. With B2:C3 first, B2 looks to itself, is covered by
    // A1:B2, and is blank as well.
    struct Overlap {
        const char* first;
        const char* second;
        const char* expected;
    } overlaps[] = {
        {"A1:B2", "B2:C3", R"([["a","a",""],["a","a",""],["","",""]])"},
        {"B2:C3", "A1:B2", R"([["a","a",""],["a","",""],["","",""]])"},
        {"A1:C3", "B2:C3", R"([["a","a","a"],["a","a","a"],["a","a","a"]])"},
        {"B2:C3", "A1:C3", R"([["a","a","a"],["a","",""],["a","",""]])"},
    };
    for (const Overlap& o : overlaps)
        EXPECT_EQ(grid(abc, std::string("<mergeCells><mergeCell ref=\"") + o.first + "\"/><mergeCell ref=\"" + o.second +
                                "\"/></mergeCells>"),
                  Value::parse(o.expected))
            << o.first << " then " << o.second;
    // Formatting-only cells count for the extent, hidden rows too.
    EXPECT_EQ(grid(row(1, c("A1", v("1"))) + "<row r=\"2\" hidden=\"1\">" + c("D2", "", " s=\"1\"") + "</row>"),
              Value::parse(R"([["1","","",""],["","","",""]])"));
}

TEST_F(OpenpyxlLoaderTest, AStrayFormattedCellFarAwayDoesNotBlowUpTheGrid) {
    // The styled cell sits in the last row and column a sheet can have; a full grid up to it would
    // need 2^20 x 2^14 = 2^34 positions. The result ends at the cells with values, although the
    // styled, empty D2 in the previous test does widen its grid.
    Value g = grid(row(1, c("A1", v("1")) + c("B1", v("2"))) + row(2, c("A2", v("3"))) + row(1048576, c("XFD1048576", "", " s=\"1\"")));
    EXPECT_EQ(g, Value::parse(R"([["1","2"],["3",""]])"));
}

// Date serials count days, and the fraction is the time of day, rounded to milliseconds:
// .586909722 x 86400 is 50708.99998 s, read as 14:05:09, and .0000001 is 0.00864 s, read as
// .009000. Serial 60 is the 29 February 1900 that did not exist, so 59 and 61 are neighbouring
// days. An elapsed 0.0868518518518519 is 7504 s, or 2:05:04.
TEST_F(OpenpyxlLoaderTest, ValueTexts) {
    // The stored spelling decides between integer and real: 42 stays "42", but 3.0 keeps its ".0".
    // Style changes the text for dates and times, not for percentages. A formula shows its stored
    // result and is blank when it has none.
    struct Case {
        const char* name;
        std::string cell;
        const char* text;
    } cases[] = {
        {"shared string", c("A1", v("0"), " t=\"s\""), "Name"},
        {"blanks kept", c("A1", v("1"), " t=\"s\""), "  padded \n"},
        {"rich text without phonetics", c("A1", v("2"), " t=\"s\""), "rich text"},
        {"inline string", c("A1", "<is><t>inline</t></is>", " t=\"inlineStr\""), "inline"},
        {"inline rich text, escapes, no phonetics",
         c("A1", "<is><r><t>a </t></r><r><t>&amp; &#98;</t></r><rPh><t>x</t></rPh></is>", " t=\"inlineStr\""), "a & b"},
        {"value in a CDATA section", c("A1", "<v><![CDATA[7]]></v>"), "7"},
        {"text of a value's own only", c("A1", v("5") + "<x:v xmlns:x=\"urn:other\">6</x:v>"), "5"},
        {"true", c("A1", v("1"), " t=\"b\""), "True"},
        {"false", c("A1", v("0"), " t=\"b\""), "False"},
        {"integer", c("A1", v("42")), "42"},
        {"negative integer", c("A1", v("-7")), "-7"},
        {"real", c("A1", v("0.1")), "0.1"},
        {"whole real", c("A1", v("3.0")), "3.0"},
        {"small real", c("A1", v("1E-5")), "1e-05"},
        {"large real", c("A1", v("1.5e16")), "1.5e+16"},
        {"percentage reads plain", c("A1", v("0.25"), " s=\"1\""), "0.25"},
        {"error", c("A1", v("#DIV/0!"), " t=\"e\""), "#DIV/0!"},
        {"formula result", c("A1", "<f>1+1</f>" + v("2")), "2"},
        {"formula without result", c("A1", "<f>1+1</f>"), ""},
        {"string formula result", c("A1", "<f>A2</f>" + v("txt"), " t=\"str\""), "txt"},
        {"date", c("A1", v("45352"), " s=\"2\""), "2024-03-01 00:00:00"},
        {"date and time", c("A1", v("45352.586909722"), " s=\"5\""), "2024-03-01 14:05:09"},
        {"milliseconds", c("A1", v("45352.0000001"), " s=\"5\""), "2024-03-01 00:00:00.009000"},
        {"time of day", c("A1", v("0.5"), " s=\"3\""), "12:00:00"},
        {"before the leap day that never was", c("A1", v("59"), " s=\"2\""), "1900-02-28 00:00:00"},
        {"after it", c("A1", v("61"), " s=\"2\""), "1900-03-01 00:00:00"},
        {"elapsed", c("A1", v("0.0868518518518519"), " s=\"4\""), "2:05:04"},
        {"elapsed one day", c("A1", v("1.0868518518518519"), " s=\"4\""), "1 day, 2:05:04"},
        {"elapsed days", c("A1", v("3"), " s=\"4\""), "3 days, 0:00:00"},
        {"iso date", c("A1", v("2024-03-01T14:05:09Z"), " t=\"d\""), "2024-03-01 14:05:09"},
        {"date out of range", c("A1", v("1e10"), " s=\"2\""), "#VALUE!"},
    };
    // Each cell is loaded in a workbook of its own, so one case cannot affect the next, and the
    // case name identifies a failure.
    for (const Case& k : cases) EXPECT_EQ(grid(row(1, k.cell))[0][0], k.text) << k.name;
    // The 1904 date base.
    EXPECT_EQ(grid(row(1, c("A1", v("0"), " s=\"2\"") + c("B1", v("1"), " s=\"2\"")), "", "<workbookPr date1904=\"1\"/>"),
              Value::parse(R"([["00:00:00","1904-01-02 00:00:00"]])"));
}

TEST_F(OpenpyxlLoaderTest, MarkdownColumnsKeepTheRawTableUnchanged) {
    Value out = load({{"S", row(1, c("A1", v("0"), " t=\"s\"") + c("B1", v("1"), " t=\"s\"")) +
                                row(2, c("A2", v("2.5")) + c("B2", v("10"))) + row(3, c("A3", v("3.14159265")) + c("B3", v("1"), " t=\"b\"")),
                       "", ""}});
    // The grid keeps the blanks and line break of the shared string, while the Markdown below
    // trims them to "padded".
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["Name","  padded \n"],["2.5","10"],["3.14159265","True"]])"));
    // One text cell makes the whole column left-aligned, so the numbers under Name are aligned
    // left too, unlike the numeric column of the first test. The digits of 3.14159265 are not
    // shortened.
    EXPECT_EQ(out[0]["text"],
              "|    | 0          | 1      |\n|---:|:-----------|:-------|\n|  0 | Name       | padded |\n"
              "|  1 | 2.5        | 10     |\n|  2 | 3.14159265 | True   |");
}

TEST_F(OpenpyxlLoaderTest, GuardAndBadFiles) {
    OpenpyxlLoader loader;
    // None of these files is created, so the extension must be judged before the file is looked
    // for. A bare "xlsx" has no extension and is refused too.
    for (const char* bad : {"a.xlsm", "a.xls", "xlsx"}) EXPECT_THROW(loader.load(dir_.file(bad)), UnsupportedFileExtensionError);
    // The extension is compared without regard to case: this name passes the guard and fails
    // because the file is absent.
    EXPECT_THROW(loader.load(dir_.file("missing.XLSX")), FileNotFoundError);
    // Four bytes of zip signature and seven letters make the 11. A file that merely begins like a
    // zip must end in a ValueError.
    EXPECT_THROW(loader.load(dir_.write("bad.xlsx", std::string("PK\x03\x04garbage", 11))), ValueError);
    // A worksheet cut short, and one with a document type declaration.
    for (const char* tail : {"<row r=\"1\"><c r=\"A1\"><v>1</v>", ""}) {
        std::string broken = dir_.file("broken.xlsx");
        auto parts = zt_test::xlsx_package({{"S", row(1, c("A1", v("1"))), "", ""}});
        // Just the content of the sheet part is replaced; the rest of the package stays as built,
        // so the failure can be put down to that part.
        for (auto& [name, content] : parts)
            if (name == "xl/worksheets/sheet1.xml")
                content = *tail ? "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                                      std::string(tail)
                                : "<!DOCTYPE x [<!ENTITY a \"b\">]><worksheet/>";
        zt_test::write_zip(broken, parts);
        try {
            loader.load(broken);
            ADD_FAILURE() << tail;
        } catch (const ValueError& e) {
            // The message has to name both the workbook and the part inside it.
            EXPECT_NE(std::string(e.what()).find(broken + ": xl/worksheets/sheet1.xml: malformed XML"), std::string::npos)
                << e.what();
        }
    }
    // One row number is far beyond what a sheet can hold, and one reference names row 0, though
    // rows count from 1. Both must be refused before they serve as grid positions.
    for (const char* data : {"<row r=\"99999999999999\"><c><v>1</v></c></row>", "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"}) {
        std::string bad_row = dir_.file("badrow.xlsx");
        zt_test::write_zip(bad_row, zt_test::xlsx_package({{"S", data, "", ""}}));
        EXPECT_THROW(loader.load(bad_row), ValueError) << data;
    }
    std::string path = dir_.file("badref.xlsx");
    zt_test::write_zip(path, zt_test::xlsx_package({{"S", row(1, c("A1", v("99"), " t=\"s\"")), "", ""}}, kStrings));
    try {
        loader.load(path, nullptr, {{"original_source", "https://e.com/b.xlsx"}});
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // The error names the file that was opened, even though `original_source` gives another
        // source for the metadata.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// Fifty thousand rows of three short fields and one note of 5,100 characters: the note overflows
// its column instead of widening it, and the sheet loads whole.
TEST_F(OpenpyxlLoaderTest, SheetWithOneLongNoteLoadsWhole) {
    std::string data = row(1, c("A1", v("id"), " t=\"str\"") + c("B1", v("name"), " t=\"str\"") +
                                  c("C1", v("value"), " t=\"str\"") + c("D1", v("note"), " t=\"str\""));
    const std::string note(5'100, 'n');
    // Rows 2 to 50,001 plus the header make 50,001 grid rows. Grid indices start at 0, so the note
    // in sheet row 25,001 is found at `raw[25'000]`.
    for (int r = 2; r <= 50'001; ++r) {
        const std::string n = std::to_string(r);
        std::string cells = c("A" + n, v(n)) + c("B" + n, v("alpha"), " t=\"str\"") + c("C" + n, v("42"));
        if (r == 25'001) cells += c("D" + n, v(note), " t=\"str\"");
        data += row(r, cells);
    }
    Value out = load({{"Data", data, "", ""}});
    ASSERT_EQ(out.size(), 1u);
    const Value& raw = out[0]["metadata"]["raw_table"];
    ASSERT_EQ(raw.size(), 50'001u);
    EXPECT_EQ(raw[25'000][3], note);
    EXPECT_EQ(raw[50'000][0], "50001");
    // One space on either side shows that the note is written whole and without padding. `get_ref`
    // avoids copying the large text.
    EXPECT_NE(out[0]["text"].get_ref<const std::string&>().find("| " + note + " |"), std::string::npos);
}

// A survey export: 25 questions of about 115 characters over 30,000 rows of one-digit answers,
// a blank answer here and there. Padded to the questions' width its Markdown passes 64 MiB, yet
// every row loads.
TEST_F(OpenpyxlLoaderTest, ASurveySheetLoadsEveryRow) {
    // Works for 0 to 25 only, as it gives a single letter; the 25 questions use A to Y.
    auto column = [](int q) { return std::string(1, static_cast<char>('A' + q)); };
    std::string data;
    std::string header;
    for (int q = 0; q < 25; ++q) header += c(column(q) + "1", v("Q" + std::to_string(q) + " " + std::string(112, 'q')), " t=\"str\"");
    data += row(1, header);
    for (int r = 2; r <= 30'001; ++r) {
        std::string cells;
        // Where r + q is a multiple of 11 no cell is written at all, so the loader has to fill the
        // gap itself. Other positions hold (r + q) % 5 + 1, a digit from 1 to 5.
        for (int q = 0; q < 25; ++q)
            if ((r + q) % 11 != 0) cells += c(column(q) + std::to_string(r), v(std::to_string((r + q) % 5 + 1)));
        data += row(r, cells);
    }
    Value out = load({{"Answers", data, "", ""}});
    ASSERT_EQ(out.size(), 1u);
    const Value& raw = out[0]["metadata"]["raw_table"];
    ASSERT_EQ(raw.size(), 30'001u);
    EXPECT_EQ(raw[30'000][24], std::to_string((30'001 + 24) % 5 + 1));
    EXPECT_EQ(raw[30'000][7], "");  // (30,001 + 7) is a multiple of 11: left blank
    // 30,001 rows x 25 columns x about 115 characters is some 86 million, well over 64 MiB
    // (67,108,864), so this size must still be accepted.
    EXPECT_GT(out[0]["text"].get_ref<const std::string&>().size(), std::size_t{64} << 20);
}

// A sheet over the table bound (one cell of 30,000 lines in a row of 25 columns padded to the
// cap: every column repeats its lines) fails the workbook, naming the file and the sheet: the
// other sheets alone would read as the whole workbook, and re-indexing it would replace the
// stored sheets with them.
TEST_F(OpenpyxlLoaderTest, ASheetOverTheTableBoundFailsTheWorkbook) {
    std::string first;
    // The 25 headings of 128 characters set the column widths. Over the 30,000 lines of A2 that
    // comes to 30,000 x 25 x 128 = 96 million characters, though the stored cells are small.
    for (char column = 'A'; column <= 'Y'; ++column) first += c(std::string(1, column) + "1", v(std::string(128, 'x')), " t=\"str\"");
    std::string lines;
    for (int k = 0; k < 30'000; ++k) lines += "x\n";
    const std::string tall = row(1, first) + row(2, c("A2", v(lines), " t=\"str\""));
    // The second sheet is tried with a value and without any cells: the failure of Tall must not
    // depend on whether another sheet has something to offer.
    for (const std::string& other : {row(1, c("A1", v("2"))), std::string()}) {
        try {
            load({{"Tall", tall, "", ""}, {"Small", other, "", ""}});
            FAIL() << "loaded";
        } catch (const ValueError& e) {
            // The match stops before the computed size, so a change in how the size is estimated
            // does not break the test.
            EXPECT_NE(std::string(e.what()).find("book.xlsx: sheet Tall would render to"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
