#include "formats/frame/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/errors.hpp"
#include "support/packed_grid.hpp"
#include "support/value.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::frame {
namespace {

Value markdown_golden() {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/frame/markdown_golden.json");
    std::stringstream text;
    text << in.rdbuf();
    return Value::parse(text.str());
}

std::vector<std::vector<Value>> rows_of(const Value& rows) {
    std::vector<std::vector<Value>> out;
    for (const auto& row : rows) out.emplace_back(row.begin(), row.end());
    return out;
}

// Cases made by pandas' to_markdown() and tabulate (tests/fixtures/frame/make_markdown_golden.py).
TEST(Markdown, MatchesGoldenCases) {
    Value cases = markdown_golden();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::string rendered;
        if (c["kind"] == "pipe") {
            rendered = pipe_table(c["headers"].get<std::vector<std::string>>(), rows_of(c["rows"]));
        } else {
            Frame frame = c["columns"].is_null()
                              ? Frame::from_rows(rows_of(c["rows"]))
                              : Frame(c["columns"].get<std::vector<std::string>>(), rows_of(c["rows"]));
            if (c["slice"].is_array()) frame = frame.slice_rows(c["slice"][0].get<std::size_t>(), c["slice"][1].get<std::size_t>());
            rendered = to_markdown(frame, MarkdownOptions{c["index"].get<bool>()});
            std::string written;
            write_markdown(frame, MarkdownOptions{c["index"].get<bool>()}, [&](std::string_view part) { written += part; });
            EXPECT_EQ(written, rendered);
            if (!c["slice"].is_array()) {
                // The same table rendered from its grid in place, without a frame.
                Value grid = c["columns"].is_null() ? c["rows"] : Value::array({c["columns"]});
                if (!c["columns"].is_null())
                    for (const auto& row : c["rows"]) grid.push_back(row);
                EXPECT_EQ(grid_to_markdown(grid, !c["columns"].is_null(), MarkdownOptions{c["index"].get<bool>()}),
                          rendered);
            }
        }
        EXPECT_EQ(rendered, c["expected"].get<std::string>());
    }
}

// Written to a sink, a table larger than one part arrives in parts of whole lines, which
// together are to_markdown's text.
TEST(Markdown, WrittenInPartsOfWholeLines) {
    for (const char* cell : {"cell", "two\nlines"}) {
        std::vector<std::vector<std::string>> rows(20000, {"12345", cell, "x"});
        Frame frame = Frame::from_rows(rows);
        std::vector<std::string> parts;
        write_markdown(frame, {}, [&](std::string_view part) { parts.emplace_back(part); });
        ASSERT_GT(parts.size(), 1u);
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i + 1 < parts.size()) {
                EXPECT_EQ(parts[i].back(), '|');
            }
            joined += parts[i];
        }
        EXPECT_EQ(joined, to_markdown(frame));
    }
}

// The reference renderer fails on a float column holding "True"; here the word keeps its text.
TEST(Markdown, BooleanWordInFloatColumnKeepsItsText) {
    Frame frame = Frame::from_rows(std::vector<std::vector<std::string>>{{"True"}, {"1.5"}});
    EXPECT_EQ(to_markdown(frame),
              "|    |      0 |\n"
              "|---:|-------:|\n"
              "|  0 | True   |\n"
              "|  1 |    1.5 |");
}

TEST(Markdown, NamedIndexAndCustomLabels) {
    Frame frame = Frame::from_rows(std::vector<std::vector<std::string>>{{"x"}, {"y"}});
    frame.set_index({Value("r1"), Value("r2")}, "id");
    EXPECT_EQ(to_markdown(frame),
              "| id   | 0   |\n"
              "|:-----|:----|\n"
              "| r1   | x   |\n"
              "| r2   | y   |");
    EXPECT_THROW(frame.set_index({Value(1)}), ValueError);
}

TEST(Frame, ShortRowsArePaddedLongRowsRejected) {
    Frame frame({"a", "b"}, {{Value("1")}});
    EXPECT_EQ(frame.values(), Value::parse(R"([["1", null]])"));
    EXPECT_THROW(Frame({"a"}, {{Value("1"), Value("2")}}), ValueError);
}

// Enough rows to span several storage blocks, with every kind of cell on both sides of a
// block's end: texts, missing cells, numbers, booleans.
std::vector<Frame::Row> mixed_rows(std::size_t count) {
    std::vector<Frame::Row> rows;
    for (std::size_t r = 0; r < count; ++r) {
        Frame::Row row{Value(std::to_string(r)), Value((r % 5 == 4 ? " w" : "w") + std::to_string(r % 7))};
        if (r % 3 == 0) row.push_back(Value(static_cast<double>(r) / 4));
        else if (r % 3 == 1) row.push_back(Value("\u00e9" + std::to_string(r)));
        else row.push_back(Value(r % 2 == 0));
        if (r % 4 != 0) row.push_back(Value(std::to_string(r * 1.5)));
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(Frame, CellsOfEveryKindSurviveTheCompactStore) {
    std::vector<Frame::Row> rows = mixed_rows(9000);
    Frame frame({"n", "w", "x", "f"}, rows);
    ASSERT_EQ(frame.row_count(), rows.size());
    for (std::size_t r : {0u, 1u, 2u, 4095u, 4096u, 4097u, 8191u, 8192u, 8999u}) {
        Frame::Row padded = rows[r];
        padded.resize(4);
        EXPECT_EQ(frame.row(r), padded) << r;
    }
    EXPECT_EQ(frame.kind(4096, 3), Frame::Kind::missing);
    EXPECT_EQ(frame.kind(4095, 2), Frame::Kind::other);
    EXPECT_EQ(frame.text(4097, 0), "4097");

    Value expected = Value::array();
    expected.push_back(Value(frame.columns()));
    for (const auto& row : frame.values()) {
        Value cells = row;
        for (auto& cell : cells)
            if (cell.is_null()) cell = "";
        expected.push_back(cells);
    }
    Frame part = frame.slice_rows(4090, 4100);
    EXPECT_EQ(part.row(6), frame.row(4096));
    EXPECT_EQ(part.index_label(6), Value(4096));
    EXPECT_EQ(std::move(frame).take_values(true, ""), expected);
}

// A frame of texts packs into one grid of the strings take_values gives (missing cells as empty
// texts) and, with every cell a text, renders from that grid as the frame itself renders; a
// frame holding other cells keeps them as values.
TEST(Frame, TextFramesPackAsTheirValues) {
    auto texts = [](bool ragged) {
        Frame frame({"n", "w", "x"});
        for (std::size_t r = 0; r < 9000; ++r) {
            std::vector<std::string> cells{std::to_string(r), "w" + std::to_string(r % 7), r % 3 ? "1.5" : " é"};
            if (ragged && r % 4 == 1) cells.pop_back();
            frame.append_row(std::vector<std::string_view>(cells.begin(), cells.end()));
        }
        return frame;
    };
    for (bool ragged : {false, true})
        for (bool header : {false, true}) {
            Frame frame = texts(ragged);
            EXPECT_EQ(frame.all_text(), !ragged);
            const std::string markdown = to_markdown(frame, {.index = true});
            const Value expected = texts(ragged).take_values(header, "");
            const Value packed = std::move(frame).take_packed_texts(header);
            ASSERT_TRUE(PackedGrid::is_packed(packed));
            EXPECT_TRUE(py::equal(packed, expected));
            if (!ragged && header) {
                EXPECT_EQ(grid_to_markdown(packed, true, {.index = true}), markdown);
            }
        }
    const Value kept = Frame({"n", "w", "x", "f"}, mixed_rows(50)).take_packed_texts(true);
    EXPECT_FALSE(PackedGrid::is_packed(kept));
    EXPECT_EQ(kept, Frame({"n", "w", "x", "f"}, mixed_rows(50)).take_values(true, ""));
}

// The frame renderer reads cells in place; the general one reads Values: both must agree, on
// columns that need stripping, decimal alignment, number formatting and missing cells.
TEST(Markdown, FrameAndValueRowsRenderAlike) {
    std::vector<Frame::Row> rows = mixed_rows(300);
    std::vector<std::string> columns{"n", "w", "x", "f"};
    std::vector<std::vector<Value>> padded = rows;
    for (auto& row : padded) row.resize(columns.size());
    EXPECT_EQ(to_markdown(Frame(columns, rows), MarkdownOptions{false}), pipe_table(columns, padded));
}

// A grid renders as the frame it makes: short rows padded with missing cells, either layout, and
// a row longer than the labels refused as the frame refuses it.
TEST(Markdown, GridRendersAsItsFrame) {
    Value grid = Value::parse(R"([["a", "b", null], ["1", 2.5], ["x\ny", null, true], []])");
    for (bool index : {true, false})
        for (bool pad : {true, false}) {
            MarkdownOptions options{index};
            options.pad_to_labels = pad;
            std::vector<Frame::Row> rows;
            for (std::size_t r = 1; r < grid.size(); ++r) rows.emplace_back(grid[r].begin(), grid[r].end());
            EXPECT_EQ(grid_to_markdown(grid, true, options), to_markdown(Frame({"a", "b", ""}, rows), options));
            rows.insert(rows.begin(), Frame::Row(grid[0].begin(), grid[0].end()));
            EXPECT_EQ(grid_to_markdown(grid, false, options), to_markdown(Frame::from_rows(rows), options));
        }
    EXPECT_THROW(grid_to_markdown(Value::parse(R"([["a"], ["1", "2"]])"), true), ValueError);
    EXPECT_EQ(grid_to_markdown(Value::array(), true), to_markdown(Frame()));
}

// A long cell on the first row pads every row below it: the size is counted before anything is
// written, on both paths, and the error names the document and the table.
// A column is padded to the widest of its cells (and its header plus two) within
// RenderBudget::kMaxPaddedWidth: a longer cell overflows it, the column's other cells stay
// aligned, and a column that fits is padded as before.
TEST(Markdown, LongCellsOverflowTheirColumn) {
    const std::size_t cap = RenderBudget::kMaxPaddedWidth;
    const std::string fits(cap, 'f');
    const std::string x(cap + 2, 'x');
    struct Case {
        std::string long_cell;
        std::string expected;
    };
    const Case cases[] = {
        {x, "| h   |\n|:----|\n| " + x + " |\n| b   |"},
        // Multi-line: each line is measured and overflows alone; short lines fill to the width.
        {"ab\n" + x, "| h   |\n|:----|\n| ab  |\n| " + x + " |\n| b   |"},
        // Exactly the cap: padded as an uncapped renderer pads it.
        {fits, "| h" + std::string(cap - 1, ' ') + " |\n|:" + std::string(cap + 1, '-') + "|\n| " + fits + " |\n| b" +
                   std::string(cap - 1, ' ') + " |"},
    };
    for (const Case& c : cases) {
        Frame frame({"h"}, {{Value(c.long_cell)}, {Value("b")}});
        EXPECT_EQ(to_markdown(frame, {.index = false}), c.expected) << c.long_cell.size();
    }
    // A number column overflows on the left side of its alignment too, and so does a header.
    const std::string digits(cap + 5, '7');
    EXPECT_EQ(pipe_table({"n"}, {{Value(digits)}, {Value("1")}}), "|   n |\n|----:|\n| " + digits + " |\n|   1 |");
    const std::string title(cap, 't');
    EXPECT_EQ(pipe_table({title}, {{Value("a")}}), "| " + title + " |\n|:--|\n| a |");
    // Decimal points lined up past the cap: the short number takes 299 blanks after its digits.
    const std::string decimals = "1." + std::string(300, '1');
    EXPECT_EQ(pipe_table({"n"}, {{Value("1.5")}, {Value(decimals)}, {Value("x")}}),
              "| n   |\n|:----|\n| 1.5 |\n| " + decimals + " |\n| x   |");
    EXPECT_EQ(pipe_table({"n"}, {{Value("1.5")}, {Value(decimals)}}),
              "|   n |\n|----:|\n| 1.5" + std::string(299, ' ') + " |\n| " + decimals + " |");
}

// Plain numbers are typed without the parsers; the forms at their edges type as the parsers say.
TEST(Markdown, PlainNumberFormsTypeAsTheParsersSay) {
    struct Case {
        std::string cell;
        bool number;
    };
    const Case cases[] = {
        {"1.", true}, {".5", true}, {"-.5", true}, {"+3", true}, {"0123", true}, {std::string(301, '1'), true},
        {std::string(299, '1') + ".5", true},      // past the plain bound, still finite
        {std::string(400, '1') + ".25", false},     // overflows to infinity: text
        {"1.2.3", false}, {"-", false}, {"+.", false}, {".", false},
    };
    for (const Case& c : cases) {
        const std::string rendering = pipe_table({"n"}, {{Value(c.cell)}, {Value("2")}});
        const std::size_t rule_start = rendering.find('\n') + 1;
        const std::string rule = rendering.substr(rule_start, rendering.find('\n', rule_start) - rule_start);
        EXPECT_EQ(rule.ends_with(":|"), c.number)  // right-aligned: a number column
            << c.cell;
    }
}

// A cell's lines end at the first break of either kind, whichever comes first.
TEST(Markdown, EitherLineBreakEndsACellsLine) {
    const std::string expected = "| h     |\n|:------|\n| a     |\n| bbbbb |\n| c     |";
    EXPECT_EQ(pipe_table({"h"}, {{Value("a\nbbbbb\rc")}}), expected);
    EXPECT_EQ(pipe_table({"h"}, {{Value("a\rbbbbb\nc")}}), expected);
    EXPECT_EQ(pipe_table({"h"}, {{Value("a\r\nbbbbb\r\nc")}}), expected);
}

// The issue's shape: a note of 5,100 characters above thousands of short rows renders within a
// small factor of its text; padding the whole column to the note asked for a quarter gigabyte.
TEST(Markdown, OneLongNoteKeepsATallTableWithinItsText) {
    std::vector<Frame::Row> rows(50'000, Frame::Row{Value("12345"), Value("alpha"), Value("")});
    rows[25'000][2] = std::string(5'100, 'n');
    Frame frame({"id", "name", "note"}, rows);
    RenderBudget budget("long.csv");
    const std::string text = to_markdown(frame, {.index = true, .budget = &budget});
    EXPECT_LT(text.size(), 50'000 * (RenderBudget::kMaxPaddedWidth + 40));
    EXPECT_NE(text.find("| " + std::string(5'100, 'n') + " |"), std::string::npos);
}

// The bound is measured on the cells: a survey export (question texts as headers, one-digit
// answers under them) renders padded in full, since every cell it holds may be padded to the
// cap. Padding no cell pays for is still counted before anything is written: missing cells of
// short rows under wide columns, and a tall multi-line cell whose lines every column repeats.
TEST(Markdown, TheBoundMeasuresCellsNotPadding) {
    std::vector<std::string> questions;
    for (int q = 0; q < 25; ++q) questions.push_back("Q" + std::to_string(q) + " " + std::string(112, 'q'));
    const std::size_t rows = 30'000;
    std::vector<Frame::Row> answers(rows, Frame::Row(25, Value("3")));
    RenderBudget budget("survey.csv");
    const std::string text = to_markdown(Frame(questions, answers), {.index = true, .budget = &budget});
    EXPECT_GT(text.size(), RenderBudget::kMaxTableCharacters);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), rows + 1);

    std::vector<std::vector<Value>> short_rows(rows, std::vector<Value>{Value("3")});
    short_rows[0].resize(25, Value(std::string(RenderBudget::kMaxPaddedWidth, 'w')));
    std::vector<std::vector<Value>> tall{std::vector<Value>(25, Value(std::string(RenderBudget::kMaxPaddedWidth, 'w')))};
    std::string lines;
    for (int k = 0; k < 30'000; ++k) lines += "x\n";
    tall[0][0] = lines;
    for (const auto* table : {&short_rows, &tall}) {
        RenderBudget book("book.xlsx");
        try {
            pipe_table({}, *table, &book, "sheet Data");
            FAIL() << "rendered";
        } catch (const TableTooLargeError& e) {
            EXPECT_NE(std::string(e.what()).find("book.xlsx: sheet Data would render to"), std::string::npos) << e.what();
        }
    }
}

TEST(RenderBudget, TableAndDocumentAllowances) {
    RenderBudget budget("deck.pptx");
    const std::size_t quarter = RenderBudget::kMaxDocumentCharacters / 4;
    for (int i = 0; i < 4; ++i) budget.charge(quarter, 100, 10, "table");
    try {
        budget.charge(RenderBudget::kMaxCellCharacters * 42, 1, 1, "");
        FAIL() << "charged";
    } catch (const TableTooLargeError& e) {
        EXPECT_NE(std::string(e.what()).find("deck.pptx: table 5 would bring"), std::string::npos) << e.what();
    }
    // A table of much text may render to a few times that text: a large delimited file is one.
    RenderBudget other("big.csv");
    const std::size_t text = RenderBudget::kMaxDocumentCharacters;
    EXPECT_NO_THROW(other.charge(RenderBudget::kMaxPaddingFactor * text, text, 0, "table"));
    EXPECT_THROW(RenderBudget("big.csv").charge(RenderBudget::kMaxPaddingFactor * text + 1, text, 0, "table"),
                 TableTooLargeError);
    EXPECT_THROW(RenderBudget("small.csv").charge(RenderBudget::kMaxTableCharacters + 1, 1000, 0, "table"),
                 TableTooLargeError);
    // Each cell may be padded to the cap on top of that.
    const std::size_t cells = 1'000'000;
    const std::size_t allowed = RenderBudget::kMaxTableCharacters + cells * RenderBudget::kMaxCellCharacters;
    EXPECT_NO_THROW(RenderBudget("survey.csv").charge(allowed, cells, cells, "table"));
    EXPECT_THROW(RenderBudget("survey.csv").charge(allowed + 1, cells, cells, "table"), TableTooLargeError);
}

}  // namespace
}  // namespace zanth_tessel::frame
