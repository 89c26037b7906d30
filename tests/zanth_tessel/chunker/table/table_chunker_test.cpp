#include "zanth_tessel/chunker/table/table_chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "common/packed_rows.hpp"
#include "formats/frame/markdown.hpp"
#include "support/json.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/chunker/table.hpp"

namespace zt = zanth_tessel;
using zt::Kwargs;
using zt::Value;
using zt::chunker::TableChunker;
using Strings = std::vector<std::string>;
namespace tf = zt::chunker::table_chunker;

namespace {

Value table(Value grid, Value extra = Value::object()) {
    Value metadata = {{"source", "t.csv"}, {"source_type", "csv"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    if (!grid.is_null()) metadata["raw_table"] = std::move(grid);
    for (auto& [key, value] : extra.items()) metadata[key] = value;
    return Value::array({Value{{"text", "ignored"}, {"structure", "table"}, {"metadata", metadata}}});
}

Value people() { return Value::parse(R"([["Name", "Age"], ["Ann", "30"], ["Bob", "41"]])"); }

Strings texts(const Value& chunks) {
    Strings out;
    for (const auto& c : chunks) out.push_back(c["text"].get<std::string>());
    return out;
}

std::string only_text(TableChunker chunker, const Value& input, const Kwargs& kwargs = {}) {
    Value chunks = chunker.chunk(input, kwargs);
    EXPECT_EQ(chunks.size(), 1u);
    return chunks[0]["text"].get<std::string>();
}

}  // namespace

TEST(TableChunker, RendersTheWorkedExample) {
    EXPECT_EQ(only_text(TableChunker(), table(people())),
              "|    | 0    | 1   |\n|---:|:-----|:----|\n|  0 | Name | Age |\n|  1 | Ann  | 30  |\n|  2 | Bob  | 41  |");
    EXPECT_EQ(only_text(TableChunker(4000, 0, "csv"), table(people())), ",0,1\n0,Name,Age\n1,Ann,30\n2,Bob,41");
    EXPECT_EQ(only_text(TableChunker(4000, 0, "yaml"), table(people())),
              "- index: 0\n  Name: Ann\n  Age: '30'\n- index: 1\n  Name: Bob\n  Age: '41'");
    EXPECT_TRUE(only_text(TableChunker(4000, 0, "html"), table(people()))
                    .starts_with("<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: "
                                 "right;\">\n      <th></th>\n      <th>0</th>"));

    Kwargs no_index{{"is_table_need_index", false}};
    EXPECT_EQ(only_text(TableChunker(), table(people()), no_index),
              "| 0    | 1   |\n|:-----|:----|\n| Name | Age |\n| Ann  | 30  |\n| Bob  | 41  |");
    EXPECT_EQ(only_text(TableChunker(4000, 0, "csv"), table(people()), no_index), "0,1\nName,Age\nAnn,30\nBob,41");
    EXPECT_EQ(only_text(TableChunker(4000, 0, "yaml"), table(people()), no_index),
              "- Name: Ann\n  Age: '30'\n- Name: Bob\n  Age: '41'");
    EXPECT_EQ(only_text(TableChunker(4000, 0, "html"), table(people()), no_index).find("<th></th>"), std::string::npos);

    EXPECT_EQ(only_text(TableChunker(), table(people(), {{"upper_table_caption", "Up"}, {"lower_table_caption", "Low"}}),
                        no_index),
              "Up\n\n| 0    | 1   |\n|:-----|:----|\n| Name | Age |\n| Ann  | 30  |\n| Bob  | 41  |\n\nLow");
}

TEST(TableChunker, YamlRecords) {
    TableChunker yaml(4000, 0, "yaml");
    EXPECT_EQ(only_text(yaml, table(nullptr)), "[]");
    EXPECT_EQ(only_text(yaml, table(Value::parse(R"([["a", "b"]])"))), "- index: 0\n  0: a\n  1: b");
    EXPECT_EQ(only_text(yaml, table(Value::parse(R"([["k", "k", "index"], ["1", "2", "x", "extra"], ["3"]])"))),
              "- index: x\n  k: '2'\n- index: 1\n  k: '3'");
}

TEST(TableChunker, RejectsWrongInput) {
    try {
        TableChunker(4000, 0, "Markdown");
        FAIL();
    } catch (const zt::ValueError& e) {
        EXPECT_STREQ(e.what(), "Unsupported table format: Markdown");
    }
    Value paragraph = table(people());
    paragraph[0]["structure"] = "paragraph";
    Value two = table(people());
    two.push_back(two[0]);
    TableChunker chunker;
    for (const Value& bad : {Value::array(), two, paragraph}) {
        try {
            chunker.chunk(bad);
            FAIL();
        } catch (const zt::ValueError& e) {
            EXPECT_STREQ(e.what(), "Table Chunker only accepts a single table element as input.");
        }
    }
}

TEST(TableChunker, ASingleChunkKeepsTheTableMetadata) {
    std::string text = only_text(TableChunker(), table(people()));
    auto size = static_cast<std::int64_t>(zt::text::length(text));
    Value input = table(people(), {{"page_number", 2}, {"file_id", "stale"}});
    Value chunks = TableChunker(size).chunk(input);
    ASSERT_EQ(chunks.size(), 1u);
    const Value& m = chunks[0]["metadata"];
    EXPECT_EQ(m["page_number"], 2);
    EXPECT_EQ(m["raw_table"], people());
    std::string file_id = zt::digest::sha256_hex(text);
    EXPECT_EQ(m["file_id"], file_id);
    EXPECT_EQ(m["chunk_id"], file_id + "-TableChunker-" + std::to_string(size) + "-0-markdown-1");
    EXPECT_TRUE(m["previous_chunk"].is_null() && m["next_chunk"].is_null());
    EXPECT_TRUE(m["parent_chunk"].is_null() && m["children_chunk"].is_null());
    EXPECT_EQ(input[0]["text"], "ignored");

    // One character more goes to the split, which re-renders with the first row as header.
    Value split = TableChunker(size - 1).chunk(input);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0]["text"], "|    | Name   |   Age |\n|---:|:-------|------:|\n|  0 | Ann    |    30 |\n|  1 | Bob    |    41 |");
    EXPECT_EQ(split[0]["metadata"]["file_id"], file_id);
    EXPECT_FALSE(split[0]["metadata"].contains("page_number"));
}

TEST(TableChunker, CsvPiecesRepeatCaptionAndHeader) {
    Value input = table(Value::parse(R"([["h1", "h2"], ["a", "b"], ["c", "d"], ["e", "f"]])"),
                        {{"upper_table_caption", "Up"}, {"lower_table_caption", "Low"}});
    // Caption, header and closing count towards the size of every chunk.
    Value chunks = TableChunker(30, 0, "csv").chunk(input);
    EXPECT_EQ(texts(chunks), (Strings{"Up\n\n,h1,h2\n0,a,b\n1,c,d\n\nLow", "Up\n\n,h1,h2\n2,e,f\n\nLow"}));
    // Where they leave no room, a row goes alone.
    EXPECT_EQ(texts(TableChunker(20, 0, "csv").chunk(input)),
              (Strings{"Up\n\n,h1,h2\n0,a,b\n\nLow", "Up\n\n,h1,h2\n1,c,d\n\nLow", "Up\n\n,h1,h2\n2,e,f\n\nLow"}));
    for (const auto& c : chunks) {
        EXPECT_EQ(c["structure"], "table");
        EXPECT_FALSE(c["metadata"].contains("raw_table"));
    }
    std::string expected_id = zt::digest::sha256_hex(
        "Up\n\n" + zt::frame::to_markdown(zt::frame::Frame::from_rows(std::vector<std::vector<std::string>>{
                       {"h1", "h2"}, {"a", "b"}, {"c", "d"}, {"e", "f"}})) +
        "\n\nLow");
    EXPECT_EQ(chunks[1]["metadata"]["file_id"], expected_id);
    EXPECT_EQ(chunks[1]["metadata"]["chunk_id"], expected_id + "-TableChunker-30-0-csv-2");
    EXPECT_EQ(chunks[1]["metadata"]["previous_chunk"], expected_id + "-TableChunker-30-0-csv-1");
}

TEST(TableChunker, PiecesNeverCutARow) {
    Value grid = Value::array({Value::array({"key", "value"})});
    for (int r = 0; r < 8; ++r)
        grid.push_back(Value::array({"k" + std::to_string(r), "first line\nsecond line\nthird line"}));
    for (const char* format : {"csv", "markdown"}) {
        SCOPED_TRACE(format);
        Value chunks = TableChunker(80, 0, format).chunk(table(grid));
        ASSERT_GT(chunks.size(), 2u);
        for (const auto& c : chunks) {
            std::string text = c["text"].get<std::string>();
            EXPECT_EQ(zt::text::count(text, "first line"), zt::text::count(text, "third line")) << text;
            if (std::string(format) == "csv") {
                EXPECT_EQ(zt::text::count(text, "\"") % 2, 0u) << text;
            }
        }
    }
}

// A wide table: padded Markdown rows, captions on both sides, several formats. Every chunk fits
// in chunk_size unless it holds a single row.
TEST(TableChunker, AChunkExceedsTheSizeOnlyByOneRow) {
    Value grid = Value::array({Value::array({"id", "description", "note"})});
    for (int r = 0; r < 60; ++r)
        grid.push_back(Value::array({std::to_string(r), "@" + std::string(static_cast<std::size_t>(5 + (r * 37) % 90), 'x'),
                                     r % 7 == 0 ? std::string(400, 'n') : "short"}));
    Value captions{{"upper_table_caption", "Table 1: a wide table"}, {"lower_table_caption", "Source: tests"}};
    for (const char* format : {"markdown", "csv", "html"}) {
        for (std::int64_t size : {300, 1000, 2500}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(size));
            Value chunks = TableChunker(size, 0, format).chunk(table(grid, captions));
            ASSERT_GT(chunks.size(), 1u);
            std::size_t rows = 0;
            for (const auto& c : chunks) {
                std::string text = c["text"].get<std::string>();
                const auto held = static_cast<std::size_t>(std::count(text.begin(), text.end(), '@'));
                rows += held;
                if (held > 1) {
                    EXPECT_LE(static_cast<std::int64_t>(zt::text::length(text)), size) << text;
                }
                EXPECT_EQ(zt::text::count(text, "Table 1: a wide table"), 1u);
                EXPECT_EQ(zt::text::count(text, "Source: tests"), 1u);
            }
            EXPECT_EQ(rows, 60u);
        }
    }
}

TEST(TableChunker, MarkdownHtmlAndYamlPieces) {
    Value grid = Value::array({Value::array({"name", "two\nlines"})});
    for (int r = 0; r < 10; ++r) grid.push_back(Value::array({"row" + std::to_string(r), std::to_string(r)}));
    Value captions{{"upper_table_caption", "Up"}, {"lower_table_caption", "Low"}};

    Value md = TableChunker(100).chunk(table(grid, captions));
    ASSERT_GE(md.size(), 3u);
    Strings middle = zt::text::split(md[1]["text"].get<std::string>(), "\n");
    ASSERT_GT(middle.size(), 6u);
    EXPECT_EQ(middle[0], "Up");
    EXPECT_EQ(middle[1], "");
    EXPECT_EQ(middle[2].substr(0, 12), "|    | name ");
    EXPECT_EQ(middle[4].substr(0, 5), "|---:");
    EXPECT_EQ(middle[middle.size() - 1], "Low");
    EXPECT_EQ(md[0]["text"].get<std::string>().substr(0, 4), "Up\n\n");
    EXPECT_NE(md.back()["text"].get<std::string>().find("row9"), std::string::npos);

    Value html = TableChunker(300, 0, "html").chunk(table(grid, captions));
    ASSERT_GE(html.size(), 3u);
    std::string mid = html[1]["text"].get<std::string>();
    EXPECT_EQ(mid.substr(0, 4), "Up\n\n");
    EXPECT_NE(mid.find("</thead>\n  <tbody>\n<tr>"), std::string::npos);
    EXPECT_TRUE(mid.ends_with("</td>\n    </tr>\n</tbody>\n</table>\n\nLow")) << mid;

    Value yaml = TableChunker(70, 0, "yaml").chunk(table(grid, captions));
    ASSERT_GE(yaml.size(), 3u);
    EXPECT_EQ(yaml[1]["text"].get<std::string>().substr(0, 7), "Up\n\n\n- ");
}

TEST(TableChunker, TablesThatCannotBeCut) {
    std::string long_caption(100, 'c');
    // Captions and no rows: one piece, not a failure.
    Value no_rows = TableChunker(60).chunk(table(nullptr, {{"upper_table_caption", long_caption}}));
    ASSERT_EQ(no_rows.size(), 1u);
    EXPECT_EQ(no_rows[0]["text"].get<std::string>().substr(0, 100), long_caption);
    // One row within twice the size: its text unchanged, with the base metadata only.
    Value one_row = TableChunker(50).chunk(table(Value::parse(R"([["a long cell", "another"]])"), {{"page_number", 1}}));
    ASSERT_EQ(one_row.size(), 1u);
    EXPECT_EQ(one_row[0]["text"], "|    | 0           | 1       |\n|---:|:------------|:--------|\n|  0 | a long cell | another |");
    EXPECT_FALSE(one_row[0]["metadata"].contains("page_number"));
}

// A grid packed as the delimited-text loader packs it chunks exactly as the same rows of
// strings: every format, split or whole, ragged rows, tall cells, long labels and captions.
TEST(TableChunker, APackedGridChunksAsItsRows) {
    Value tall = Value::array({Value::array({"name", "two\nlines"})});
    for (int r = 0; r < 30; ++r) tall.push_back(Value::array({"row" + std::to_string(r), r % 4 ? "x" : "a\nb"}));
    Value survey = Value::array({Value::array({std::string(90, 'q'), std::string(95, 'r')})});
    for (int r = 0; r < 60; ++r) survey.push_back(Value::array({std::to_string(r % 5), std::to_string(r % 3)}));
    const Value grids[] = {
        people(),
        Value::parse(R"([["a", "b", "c"], ["1"], ["2", "3"], ["4", "5", "6"], ["7"]])"),
        tall,
        survey,
        Value::parse(R"([["only one row", "of cells"]])"),
        Value::array(),
    };
    const Value extras[] = {Value::object(), Value{{"upper_table_caption", "Up"}, {"lower_table_caption", "Low"}}};
    for (const auto& grid : grids)
        for (const auto& extra : extras)
            for (std::string_view format : {tf::MARKDOWN, tf::CSV, tf::HTML, tf::YAML})
                for (std::int64_t size : {40, 120, 4000}) {
                    SCOPED_TRACE(grid.dump() + " " + std::string(format) + " " + std::to_string(size));
                    TableChunker chunker(size, 0, std::string(format));
                    Value plain = chunker.chunk(table(grid, extra));
                    Value packed = chunker.chunk(table(zt_test::packed_rows(grid), extra));
                    EXPECT_EQ(zt::json::dumps(packed), zt::json::dumps(plain));
                }
}

TEST(TableChunker, TheFileIdReadsTheFilledOutGrid) {
    Value ragged = Value::parse(R"([["a", "b", "c"], ["1"], ["2", "3"], ["4", "5", "6"], ["7"]])");
    Value filled = Value::parse(R"([["a", "b", "c"], ["1", "", ""], ["2", "3", ""], ["4", "5", "6"], ["7", "", ""]])");
    std::string expected = zt::digest::sha256_hex(zt::frame::to_markdown(zt::frame::Frame::from_rows(
        std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"1", "", ""}, {"2", "3", ""}, {"4", "5", "6"}, {"7", "", ""}})));
    Value small = TableChunker(40).chunk(table(ragged));
    ASSERT_GT(small.size(), 1u);
    EXPECT_EQ(small[0]["metadata"]["file_id"], expected);
    Value other = TableChunker(30).chunk(table(filled));
    EXPECT_EQ(other[0]["metadata"]["file_id"], expected);
    EXPECT_NE(other[0]["metadata"]["chunk_id"], small[0]["metadata"]["chunk_id"]);
    // Captions with blanks at their outer ends: the id is of the stripped, joined text.
    Value captioned = TableChunker(30).chunk(table(filled, {{"upper_table_caption", " \tUp \n"}, {"lower_table_caption", "Low \n "}}));
    EXPECT_EQ(captioned[0]["metadata"]["file_id"],
              zt::digest::sha256_hex(zt::text::strip(" \tUp \n\n\n" + zt::frame::to_markdown(zt::frame::Frame::from_rows(
                  std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"1", "", ""}, {"2", "3", ""}, {"4", "5", "6"}, {"7", "", ""}})) +
                                                     "\n\nLow \n ")));
}

namespace {

std::size_t occurrences(const Strings& chunks, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& chunk : chunks) n += zt::text::count(chunk, needle);
    return n;
}

}  // namespace

// A row or a header too long for any chunk is cut, at its cells and then inside a cell; a
// header that leaves no room for rows is not repeated. In every format no chunk passes twice
// the size, and every cell stands in exactly one chunk.
TEST(TableChunker, LongRowsAndHeadersAreCutKeepingEveryCellOnce) {
    const std::int64_t size = 200;
    const std::string giant(1000, 'z');
    auto grid_under = [](Value first) {
        Value grid = Value::array({std::move(first)});
        for (int k = 0; k < 8; ++k) {
            Value row = Value::array();
            for (int j = 0; j < 5; ++j) row.push_back("a" + std::to_string(k) + "-" + std::to_string(j));
            grid.push_back(std::move(row));
        }
        return grid;
    };
    Value long_row = grid_under(Value::array({"h0", "h1", "h2", "h3", "h4"}));
    long_row[4][2] = giant;  // one cell over the size
    for (int j = 0; j < 5; ++j) long_row[6][j] = "w" + std::to_string(j) + std::string(100, 'w');  // many cells
    Value long_header = Value::array();
    for (int j = 0; j < 5; ++j) long_header.push_back("H" + std::to_string(j) + std::string(300, 'h'));
    long_header = grid_under(long_header);
    const Value one_row = Value::array({Value::array({giant, "x"})});

    for (const char* format : {"markdown", "csv", "html", "yaml"}) {
        for (const Value* grid : std::vector<const Value*>{&long_row, &long_header, &one_row}) {
            SCOPED_TRACE(std::string(format) + " " + (grid == &long_row ? "long row" : grid == &long_header ? "long header" : "one row"));
            Strings chunks = texts(TableChunker(size, 0, format).chunk(table(*grid)));
            for (const auto& chunk : chunks) {
                EXPECT_LE(static_cast<std::int64_t>(zt::text::length(chunk)), 2 * size) << chunk;
                // A cut never leaves a cell border or a row number alone as a chunk.
                EXPECT_TRUE(std::any_of(chunk.begin(), chunk.end(), [](char c) {
                    return !std::isdigit(static_cast<unsigned char>(c)) && !std::isspace(static_cast<unsigned char>(c)) &&
                           c != '|' && c != ',';
                })) << chunk;
            }
            if (grid == &one_row) {
                EXPECT_GT(chunks.size(), 2u);
                EXPECT_EQ(occurrences(chunks, "z"), giant.size());
                continue;
            }
            for (std::size_t k = 1; k < grid->size(); ++k)
                for (const auto& cell : (*grid)[k]) {
                    const std::string& text = cell.get_ref<const std::string&>();
                    const std::string needle = text == giant ? "z" : text[0] == 'w' ? text.substr(0, 2) + "w" : text;
                    EXPECT_EQ(occurrences(chunks, needle), text == giant ? giant.size() : 1u) << text;
                }
            if (grid == &long_header && std::string(format) != "yaml") {  // YAML names its keys in every record
                for (int j = 0; j < 5; ++j) {
                    EXPECT_EQ(occurrences(chunks, "H" + std::to_string(j) + "h"), 1u);
                }
            }
        }
    }
}

// Long column labels over short cells, as in a survey export: padded to the labels, every row is
// as wide as the header and the header leaves no room for rows. Laid out to the cells instead,
// each chunk repeats the labels above several rows, within the size, every cell once.
TEST(TableChunker, LongLabelsOverShortCellsAreRepeatedAboveTheRows) {
    const std::int64_t size = 600;
    Value grid = Value::array();
    Value labels = Value::array();
    for (int j = 0; j < 5; ++j) labels.push_back("Question " + std::to_string(j) + ": " + std::string(48, 'q'));
    grid.push_back(labels);
    const int rows = 60;
    for (int k = 0; k < rows; ++k) {
        Value row = Value::array();
        for (int j = 0; j < 5; ++j) row.push_back("r" + std::to_string(k) + "c" + std::to_string(j));
        grid.push_back(std::move(row));
    }
    Strings chunks = texts(TableChunker(size, 0, "markdown").chunk(table(grid)));
    EXPECT_LE(chunks.size(), static_cast<std::size_t>(rows / 3));  // one row a chunk when padded to the labels
    for (const auto& chunk : chunks) {
        EXPECT_LE(static_cast<std::int64_t>(zt::text::length(chunk)), size) << chunk;
        for (const auto& label : labels) EXPECT_EQ(zt::text::count(chunk, label.get<std::string>()), 1u) << chunk;
    }
    for (int k = 0; k < rows; ++k)
        for (int j = 0; j < 5; ++j) {
            const std::string cell = "| r" + std::to_string(k) + "c" + std::to_string(j) + " ";
            EXPECT_EQ(occurrences(chunks, cell), 1u) << cell;
        }
}

// Where the padded header and its rule just leave room under chunk_size they are repeated as
// they are; one character less and the labels go over the cells' own widths. The padded layout
// is judged without being made for labels this long, so the choice must fall where it does when
// it is made.
TEST(TableChunker, PaddedHeaderIsKeptExactlyWhileItFits) {
    Value grid = Value::array();
    Value labels = Value::array();
    const std::size_t width = 40;
    for (int j = 0; j < 3; ++j) labels.push_back(std::string(width - 1, 'a' + j) + std::to_string(j));
    grid.push_back(labels);
    for (int k = 0; k < 30; ++k) grid.push_back(Value::array({"1", "2", "3"}));
    const std::int64_t padded_line = 1 + 3 * (width + 5);  // "| " label padded by 2 " |" per column
    const std::int64_t narrow_line = 1 + 3 * (width + 3);
    const std::int64_t head = 2 * padded_line + 1;        // labels, rule, and the line break between
    // The repeated part is the head with the blank lines that frame it and the line break below.
    struct Case {
        std::int64_t size;
        std::int64_t first_line;
    };
    for (Case c : {Case{head + 5, padded_line}, Case{head + 4, narrow_line}, Case{head, narrow_line},
                   Case{head - 1, narrow_line}}) {
        Strings chunks = texts(TableChunker(c.size, 0, "markdown").chunk(table(grid), {{"is_table_need_index", false}}));
        ASSERT_GT(chunks.size(), 1u) << c.size;
        for (const auto& chunk : chunks)
            EXPECT_EQ(static_cast<std::int64_t>(chunk.find('\n')), c.first_line) << c.size << "\n" << chunk;
    }
}

// A table whose text runs to many megabytes is cut as its rendering is written, a segment at a
// time: the pieces are those of its whole rendering split at rows, whatever row a segment ends in.
// Rows of one length under a size that leaves a piece one character short of a further row: a
// piece that began one character shorter would take one row more.
TEST(TableChunker, ATableCutAsItIsWrittenMatchesItsWholeRendering) {
    Value grid = Value::array({Value::array({"id", "name", "note"})});
    for (int k = 0; k < 140000; ++k) {
        std::string id = std::to_string(1000000 + k);
        grid.push_back(Value::array({id, "name" + id.substr(4), std::string(40, 'n')}));
    }
    const std::string rendering = zt::frame::grid_to_markdown(grid, true);
    ASSERT_GT(rendering.size(), std::size_t{8} << 20);  // more than one segment of 8 MiB
    const std::size_t rule_end = rendering.find('\n', rendering.find('\n') + 1);
    const std::string head = rendering.substr(0, rule_end);
    const auto line = static_cast<std::int64_t>(rendering.find('\n', rule_end + 1) - rule_end);  // with its break
    const std::int64_t budget = 20 * line - 1;
    const std::int64_t size = budget + static_cast<std::int64_t>(head.size()) + 2 + 1 + 2;
    Strings chunks = texts(TableChunker(size, 0, "markdown").chunk(table(grid)));

    Strings expected;
    for (auto& piece : zt::chunker::RecursiveCharacterTextSplitter({"\n"}, budget, 0)
                           .split_text(std::string_view(rendering).substr(rule_end + 1)))
        expected.push_back(head + "\n" + zt::text::strip(piece, "\n"));
    ASSERT_EQ(chunks.size(), expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) ASSERT_EQ(chunks[i], expected[i]) << i;
}

// Whether `cell` stands in `text` as a whole number: no digit or point right before or after it.
bool holds_number(const std::string& text, const std::string& cell) {
    auto part_of_number = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    for (std::size_t at = text.find(cell); at != std::string::npos; at = text.find(cell, at + 1)) {
        std::size_t end = at + cell.size();
        if ((at == 0 || !part_of_number(text[at - 1])) && (end == text.size() || !part_of_number(text[end])))
            return true;
    }
    return false;
}

// Numbers keep their digits in every piece of a split table, as in one whole chunk: an
// identifier with leading zeros, a price with its cents, a long code and a coordinate.
TEST(TableChunker, SplitTablesKeepEveryCellAsWritten) {
    Value grid = Value::array({Value::array({"id", "price", "coord", "big", "x"})});
    for (int r = 0; r < 40; ++r) {
        std::string n = std::to_string(100 + r);
        grid.push_back(Value::array({"00" + n, "3.50", "-104.56989" + n, "12345678901234567" + n, "0.0"}));
    }
    for (std::string_view format : {tf::MARKDOWN, tf::CSV, tf::HTML, tf::YAML}) {
        SCOPED_TRACE(std::string(format));
        Value chunks = TableChunker(300, 0, std::string(format)).chunk(table(grid));
        ASSERT_GT(chunks.size(), 3u);
        std::string all;
        for (const auto& c : chunks) all += c["text"].get<std::string>() + "\n";
        for (std::size_t r = 1; r < grid.size(); ++r)
            for (const auto& cell : grid[r]) EXPECT_TRUE(holds_number(all, cell.get<std::string>())) << cell;
        EXPECT_FALSE(holds_number(all, "3.5"));
    }
}
