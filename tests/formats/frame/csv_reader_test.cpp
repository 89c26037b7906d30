#include "formats/frame/csv_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/frame/sniffer.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::frame {
namespace {

Value csv_golden() {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/frame/csv_golden.json");
    std::stringstream text;
    text << in.rdbuf();
    return Value::parse(text.str());
}

// Cases made by pandas' read_csv and csv.Sniffer (tests/fixtures/frame/make_csv_golden.py).
TEST(ReadCsv, MatchesGoldenCases) {
    Value golden = csv_golden();
    for (const auto& c : golden["read_csv"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        CsvOptions options;
        options.sep = c["sep"].get<std::string>();
        if (!c["header"].is_null()) options.header = c["header"].get<std::size_t>();
        std::string text = c["text"].get<std::string>();
        if (c.contains("error")) {
            try {
                read_csv(text, options);
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                std::string expected = c["error"].get<std::string>();
                // Python adds a hint about universal newlines that means nothing here.
                EXPECT_EQ(std::string(e.what()), expected.substr(0, expected.find(" - do you need")));
            }
            continue;
        }
        Frame frame = read_csv(text, options);
        EXPECT_EQ(Value(frame.columns()), c["columns"]);
        Value cells = frame.values();
        for (auto& row : cells)
            for (auto& cell : row)
                if (cell.is_null()) cell = "";  // the reference pads with None; the golden file says ""
        EXPECT_EQ(cells, c["rows"]);
        if (c["index"].is_null()) {
            for (std::size_t r = 0; r < frame.row_count(); ++r) EXPECT_EQ(frame.index_label(r), Value(r));
        } else {
            for (std::size_t r = 0; r < frame.row_count(); ++r) EXPECT_EQ(frame.index_label(r), c["index"][r]);
        }
    }
}

TEST(ReadCsv, LineNumbersCountBlankAndMultiLineRecords) {
    try {
        read_csv("a,b\n\n\"x\ny\",2\n1,2,3\n");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Expected 2 fields in line 4, saw 3");
    }
}

// Quoting errors anywhere in the text come before the table's own errors, whatever their order.
TEST(ReadCsv, QuotingErrorsComeFirst) {
    for (const char* text : {"a,b\n1,2,3\n\"x\"y,2\n", "a,b\n1,2,3\n\"open\n"}) {
        try {
            read_csv(text);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).find("Expected"), std::string::npos) << e.what();
        }
    }
}

TEST(ReadCsv, FieldSizeLimit) {
    std::string big(kCsvFieldSizeLimit, 'x');
    EXPECT_EQ(read_csv(big).values()[0][0].get_ref<const std::string&>().size(), kCsvFieldSizeLimit);
    EXPECT_THROW(read_csv(big + "x"), ValueError);
    // The limit counts characters, not bytes.
    std::string wide;
    for (std::size_t i = 0; i < kCsvFieldSizeLimit; ++i) wide += "\u00e9";
    EXPECT_NO_THROW(read_csv("\"" + wide + "\""));
    EXPECT_THROW(read_csv("\"" + wide + "\u00e9\""), ValueError);
    EXPECT_NO_THROW(read_csv(wide));
    EXPECT_THROW(read_csv("\u20ac" + wide), ValueError);
}

// Fields are read eight bytes at a time: a delimiter, a line end or a quote ends them at any
// offset of those words.
TEST(ReadCsv, FieldsEndAtEveryOffset) {
    for (std::size_t length = 0; length < 18; ++length) {
        const std::string field(length, 'f');
        for (const std::string end : {"\n", "\r\n", "\r"}) {
            const Value values = read_csv(field + ",\"q" + field + "\"\"\"," + field + end + "a,b,c" + end).values();
            ASSERT_EQ(values.size(), 2u) << length;
            EXPECT_EQ(values[0], Value::array({field, "q" + field + "\"", field})) << length;
            EXPECT_EQ(values[1], Value::array({"a", "b", "c"})) << length;
        }
    }
}

// A few bytes must not make millions of cells: one wide record, or a wide first row that pads
// every later short row to its width.
TEST(ReadCsv, FieldsAndCellsAreBounded) {
    struct Case {
        const char* name;
        std::string text;
        CsvOptions options;
        const char* expected;
    } cases[] = {
        {"one wide record", "a\n" + std::string(kCsvMaxFieldsPerRecord, ','), {}, "line 2 has more than 100000 fields"},
        {"wide record, pattern separator", std::string(kCsvMaxFieldsPerRecord, ';'), {.sep = ";|:", .header = std::nullopt},
         "line 1 has more than 100000 fields"},
        {"padding", std::string(50'000, ',') + "\n" + [] {
             std::string lines;
             for (int i = 0; i < 500; ++i) lines += "x\n";
             return lines;
         }(), {}, "line 400: the table would hold more than 20000000 cells"},
        // The bound holds for the whole table even when a row before it is too long.
        {"padding after a long row", std::string(50'000, ',') + "\n" + std::string(50'001, ',') + "\n" + [] {
             std::string lines;
             for (int i = 0; i < 500; ++i) lines += "x\n";
             return lines;
         }(), {}, "line 400: the table would hold more than 20000000 cells"},
    };
    for (const Case& c : cases) {
        try {
            read_csv(c.text, c.options);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // Just inside the bound.
    EXPECT_EQ(read_csv(std::string(kCsvMaxFieldsPerRecord - 1, ',')).column_count(), kCsvMaxFieldsPerRecord);
}

// Fields beyond the header's (a trailing delimiter on every data row, most often) get columns of
// their own: no cell becomes a row label, none moves into another column.
TEST(ReadCsv, DataRowsLongerThanTheHeaderKeepEveryCell) {
    struct Case {
        const char* text;
        const char* columns;
        const char* rows;
    } cases[] = {
        {"a,b\n1,2,\n3,4,\n", R"(["a","b","Unnamed: 2"])", R"([["1","2",""],["3","4",""]])"},
        {"a\n1,2,3\n4\n", R"(["a","Unnamed: 1","Unnamed: 2"])", R"([["1","2","3"],["4",null,null]])"},
        {"a,Unnamed: 1\n1,2,3\n", R"(["a","Unnamed: 1","Unnamed: 2"])", R"([["1","2","3"]])"},
    };
    CsvOptions options;
    options.header = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Frame frame = read_csv(c.text, options);
        EXPECT_EQ(Value(frame.columns()), Value::parse(c.columns));
        EXPECT_EQ(frame.values(), Value::parse(c.rows));
        for (std::size_t r = 0; r < frame.row_count(); ++r) EXPECT_EQ(frame.index_label(r), Value(r));
    }
}

TEST(ReadCsv, HeaderBeyondTheRows) {
    CsvOptions options;
    options.header = 3;
    EXPECT_THROW(read_csv("a\nb\n", options), ValueError);
}

TEST(ReadCsv, MultiByteSeparator) {
    CsvOptions options;
    options.sep = "\u00a7";
    EXPECT_EQ(read_csv("a\u00a7b\n\"x\u00a7y\"\u00a7z\n", options).values(),
              Value::parse(R"([["a","b"],["x\u00a7y","z"]])"));
}

TEST(SniffDelimiter, MatchesGoldenCases) {
    Value golden = csv_golden();
    for (const auto& c : golden["sniff"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        auto found = sniff_delimiter(c["sample"].get<std::string>(), "\t|,;");
        if (c["delimiter"].is_null()) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(std::string(1, *found), c["delimiter"].get<std::string>());
        }
    }
}
TEST(SniffDelimiter, RaggedRowsOfOneCandidate) {
    // Rows that leave their last fields out, as Debian's distro-info tables do: Python's sniffer
    // finds no delimiter in them (no count per line is common enough); the one candidate on
    // every line is taken.
    const std::string ragged =
        "version,codename,series,created,release,eol,eol-lts,eol-elts\n"
        "1.1,Buzz,buzz,1993-08-16,1996-06-17,1997-06-05\n1.2,Rex,rex,1996-06-17,1996-12-12,1998-06-05\n"
        "7,Wheezy,wheezy,2011-02-06,2013-05-04,2016-04-25,2018-05-31,2020-06-30\n"
        "12,Bookworm,bookworm,2021-08-14,2023-06-10\n14,Forky,forky,2025-08-09\n";
    struct Case {
        std::string sample;
        std::optional<char> delimiter;
    };
    std::string semicolons = ragged;
    std::replace(semicolons.begin(), semicolons.end(), ',', ';');
    const std::vector<Case> cases = {
        {ragged, ','},
        {semicolons, ';'},
        {"a,b;c\n1,2;3;4,5\nx;y,z,w\nq;r;s;t,u\n", std::nullopt},  // two candidates on every line
        {"a,b\n1,2,3,4\nx\n", std::nullopt},           // a line without any
        {"a,b,c\r\n1,2\r\n\r\n3\r", std::nullopt},  // the last line has none
    };
    for (const auto& [sample, delimiter] : cases) EXPECT_EQ(sniff_delimiter(sample, "\t|,;"), delimiter) << sample;
}

}  // namespace
}  // namespace zanth_tessel::frame
