/*
 * Tests PandasLoader by loading small delimited files, mostly written to a temporary directory,
 * and comparing the single table element that comes back. Stored reference results drive two
 * tests: one checks the loaded value, the other checks the record form and that both forms
 * serialise to the same JSON. The rest covers separator detection, refused and failing input, very
 * wide tables and the keyword options. Where messages matter, a LogCapture is created before the
 * call it observes, and a fresh one is used for each step so that earlier messages cannot satisfy
 * a later check.
 */
#include "zanth_tessel/loader/csv/pandas_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/packed_grid.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/csv.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// Each member of a JSON object becomes one keyword argument, so a reference case can state its
// loader options as plain data.
Kwargs kwargs_of(const Value& options) {
    Kwargs kwargs;
    for (const auto& [name, value] : options.items()) kwargs.set(name, value);
    return kwargs;
}

// The reference loader's results (tests/fixtures/frame/make_csv_golden.py).
Value golden_cases() {
    // The file is read and parsed on each call, and only its "pandas_loader" section is returned.
    // A case holds a name, a file name, the content, the options and the expected text and raw
    // table.
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/frame/csv_golden.json");
    std::stringstream text;
    text << in.rdbuf();
    return Value::parse(text.str())["pandas_loader"];
}

// Whole files against the reference results.
TEST(PandasLoader, MatchesGoldenFiles) {
    zt_test::TempDir dir;
    PandasLoader loader;
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::string path = dir.write(c["file_name"].get<std::string>(), c["content"].get<std::string>());
        Value result = loader.load(path, nullptr, kwargs_of(c["options"]));
        // The count is asserted, not merely expected, because the lines below index element 0.
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0]["text"], c["text"]);
        EXPECT_EQ(result[0]["structure"], "table");
        EXPECT_EQ(result[0]["metadata"]["raw_table"], c["raw_table"]);
        // The recorded source is the bare file name, although the loader was given the full path.
        EXPECT_EQ(result[0]["metadata"]["source"], c["file_name"]);
        EXPECT_EQ(result[0]["metadata"]["source_type"], "csv");
        // The keys are gathered into an array and compared as a whole, so an extra key or a
        // different order fails as well as a missing one.
        Value keys = Value::array();
        for (const auto& [key, value] : result[0]["metadata"].items()) keys.push_back(key);
        EXPECT_EQ(keys, Value::parse(R"(["source","source_type","loaded_datetime","raw_table"])"));
    }
}

// The record path gives the same element with its cells packed into one grid: ragged rows,
// header options and every golden file.
TEST(PandasLoader, RecordsHoldTheElementWithItsCellsPacked) {
    zt_test::TempDir dir;
    PandasLoader loader;
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::string path = dir.write(c["file_name"].get<std::string>(), c["content"].get<std::string>());
        auto records = loader.load_elements(path, kwargs_of(c["options"]));
        ASSERT_EQ(records.size(), 1u);
        Value element = records[0].to_dict();
        const Value& grid = element["metadata"]["raw_table"];
        // The packed form is checked first, since the comparison after it accepts a packed grid
        // and a plain nested array as equal when their cells match.
        EXPECT_TRUE(PackedGrid::is_packed(grid));
        EXPECT_TRUE(py::equal(grid, c["raw_table"]));
        EXPECT_EQ(element["text"], c["text"]);
        Value dict = loader.load(path, nullptr, kwargs_of(c["options"]))[0];
        // The two loads may fall in different seconds, so one time stamp is copied over the other.
        // Comparing the serialised text then shows whether packed cells are written out just like
        // plain ones.
        dict["metadata"]["loaded_datetime"] = element["metadata"]["loaded_datetime"];
        EXPECT_EQ(json::dumps(element), json::dumps(dict));
    }
}

TEST(PandasLoader, GuardRejectsOtherExtensionsBeforeTouchingTheFile) {
    PandasLoader loader;
    LogCapture logs;
    // None of these files exists. Getting the extension error instead of a missing-file error
    // shows that the name alone decides, before the file is opened.
    for (const char* source : {"data.txt", "data", "/no/such/data.json"}) EXPECT_THROW(loader.load(source), UnsupportedFileExtensionError);
    // A refusal by extension stays out of the log, unlike the load failures tested further down,
    // which each leave an error line.
    EXPECT_TRUE(logs.records().empty());
    try {
        loader.load("notes.XLSX");
        ADD_FAILURE() << "no exception";
    } catch (const UnsupportedFileExtensionError& e) {
        // The message repeats the extension as the caller wrote it, in upper case and without its
        // dot.
        EXPECT_EQ(e.message(), "File extension 'XLSX' is not supported for 'Pandas Loader'");
    }
}

TEST(PandasLoader, SeparatorDetectionLogs) {
    zt_test::TempDir dir;
    PandasLoader loader;
    {
        LogCapture logs;
        // The content is split by semicolons, yet the result is a tab: the extension decides, in
        // either case of letters, and the content is not consulted.
        EXPECT_EQ(loader.detect_separator(dir.write("a.TSV", "x;y\n")), "\t");
        EXPECT_TRUE(logs.contains(LogLevel::debug, "Detected TSV file extension, using tab separator."));
    }
    {
        LogCapture logs;
        EXPECT_EQ(loader.detect_separator(dir.write("a.csv", "x;y\n1;2\n")), ";");
        EXPECT_TRUE(logs.contains(LogLevel::debug, "separator: ;"));
    }
    {
        LogCapture logs;
        // Detection alone does not raise for a missing file. It warns and falls back to a comma,
        // and a full load then raises FileNotFoundError, as the failure test below checks.
        EXPECT_EQ(loader.detect_separator(dir.file("missing.csv")), ",");
        EXPECT_TRUE(logs.contains(LogLevel::warning, "Could not detect separator automatically: "));
        EXPECT_TRUE(logs.contains(LogLevel::warning, ". Using default comma separator."));
    }
    {
        LogCapture logs;
        // Neither line holds a usable delimiter, so detection gives up and returns the comma with
        // a warning.
        EXPECT_EQ(loader.detect_separator(dir.write("w.csv", "alpha\nbeta\n")), ",");
        EXPECT_TRUE(logs.contains(LogLevel::warning, "Could not determine delimiter"));
    }
    {
        // A given separator skips detection.
        LogCapture logs;
        // The .tsv name would otherwise lead to a tab, so the absence of the detection message
        // shows that the keyword took over.
        loader.load(dir.write("g.tsv", "a;b\n"), nullptr, {{"sep", ";"}});
        EXPECT_FALSE(logs.contains(LogLevel::debug, "Detected TSV"));
    }
}

// The four inputs fail for different reasons: no file, no content, a row with more fields than the
// first one, and a byte that is not valid UTF-8. All of them must leave the same error prefix in
// the log and still reach the caller as an exception.
TEST(PandasLoader, FailuresAreLoggedAndRaised) {
    zt_test::TempDir dir;
    PandasLoader loader;
    struct Case {
        std::string path;
        Kwargs kwargs;
    } cases[] = {
        {dir.file("missing.csv"), {}},
        {dir.write("empty.csv", ""), {}},
        {dir.write("long.csv", "a,b\n1,2,3\n"), {}},
        {dir.write("latin.csv", "caf\xe9,x\n"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture logs;
        EXPECT_ANY_THROW(loader.load(c.path, nullptr, c.kwargs));
        EXPECT_TRUE(logs.contains(LogLevel::error, "Error loading delimited text file: "));
    }
    EXPECT_THROW(loader.load(dir.file("missing.csv")), FileNotFoundError);
    // Text not in the encoding: one error naming the encoding tried and the keyword, no guess at
    // a separator.
    {
        LogCapture logs;
        try {
            loader.load(dir.write("latin2.csv", "caf\xe9,x\n"));
            ADD_FAILURE() << "no error";
        } catch (const UnicodeDecodeError& e) {
            // The position counts from zero: c, a and f take 0 to 2, so byte 0xe9 is at 3. It
            // opens a multi-byte sequence, and the comma after it is not a continuation byte.
            EXPECT_EQ(std::string(e.what()),
                      dir.file("latin2.csv") + ": 'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte: the file is not "
                      "utf-8 text; give its encoding with the keyword \"encoding\" (for example \"latin-1\")");
        }
        EXPECT_FALSE(logs.contains(LogLevel::warning, "separator"));
    }
    // The same bytes read in the right encoding.
    Value latin = loader.load(dir.write("latin3.csv", "caf\xe9,x\n"), nullptr, {{"encoding", "latin-1"}});
    // In latin-1 the byte 0xe9 is the letter U+00E9, so the same bytes load once the encoding is
    // given.
    EXPECT_EQ(latin[0]["metadata"]["raw_table"], Value::parse(R"([["caf\u00e9","x"]])"));
}

// An export of 50,000 rows of three short fields and one note of 5,100 characters: the note
// overflows its column instead of widening it, and the file loads whole.
TEST(PandasLoader, OneLongNoteLoadsWhole) {
    zt_test::TempDir dir;
    const std::string note(5'100, 'n');
    std::string csv = "id,name,value,note\n";
    for (int r = 0; r < 50'000; ++r)
        csv += std::to_string(r) + ",alpha," + std::to_string(r % 997) + "," + (r == 25'000 ? note : "") + "\n";
    Value out = PandasLoader().load(dir.write("long.csv", csv), nullptr, {{"sep", ","}});
    ASSERT_EQ(out.size(), 1u);
    const Value& raw = out[0]["metadata"]["raw_table"];
    // The header line counts as a row of the raw table, which makes 50,001. For the same reason
    // the record written for r = 25,000 is found at index 25,001.
    ASSERT_EQ(raw.size(), 50'001u);
    EXPECT_EQ(raw[25'001][3], note);
    const std::string& text = out[0]["text"].get_ref<const std::string&>();
    EXPECT_NE(text.find("| " + note + " |"), std::string::npos);
    // The limit is 10,000,000 bytes. Padding the note column to 5,100 characters on each of 50,000
    // rows would take about 255 million, so this fails if the long cell widens its column.
    EXPECT_LT(text.size(), 50'000u * 200);
}

// A survey export: 25 questions of about 115 characters over 30,000 rows of one-digit answers.
// Padded to the questions' width its Markdown passes 64 MiB, yet every row loads. Padding no
// cell pays for (the missing fields of short rows under the same header) still fails the file,
// naming it.
TEST(PandasLoader, ASurveyExportLoadsEveryRowAndTheBoundStillHolds) {
    zt_test::TempDir dir;
    std::string header;
    // "Q0", a space and 112 letters make 115 characters; from question 10 on it is 116.
    for (int q = 0; q < 25; ++q) header += (q ? "," : "") + ("Q" + std::to_string(q) + " " + std::string(112, 'q'));
    std::string survey = header + "\n", short_rows = header + "\n";
    for (int r = 0; r < 30'000; ++r) {
        for (int q = 0; q < 25; ++q) survey += (q ? "," : "") + std::to_string((r + q) % 5 + 1);
        survey += "\n";
        // These rows carry one field under 25 headers, so 24 cells in each row are missing rather
        // than short.
        short_rows += "1\n";
    }
    Value out = PandasLoader().load(dir.write("survey.csv", survey), nullptr, {{"sep", ","}});
    ASSERT_EQ(out.size(), 1u);
    const Value& raw = out[0]["metadata"]["raw_table"];
    ASSERT_EQ(raw.size(), 30'001u);
    // Index 30,000 holds the record for r = 29,999. Its last answer is (29,999 + 24) % 5 + 1,
    // which is 30,023 % 5 + 1 = 4.
    EXPECT_EQ(raw[30'000][24], std::to_string((29'999 + 24) % 5 + 1));
    // 25 columns of at least 115 characters over 30,000 rows come to more than 86 million bytes,
    // above the 67,108,864 tested here.
    EXPECT_GT(out[0]["text"].get_ref<const std::string&>().size(), std::size_t{64} << 20);
    try {
        PandasLoader().load(dir.write("short.csv", short_rows), nullptr, {{"sep", ","}});
        FAIL() << "loaded";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("short.csv: table 1 would render to"), std::string::npos) << e.what();
    }
}

// A PDF or a workbook under a delimited-text name is refused before any of its bytes are read as rows.
TEST(PandasLoader, APdfOrAWorkbookNamedCsvIsRefused) {
    zt_test::TempDir dir;
    // The second content is built with an explicit length of 12 because it contains zero bytes.
    // Without the length the string would end at the first of them, after five bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n", "is a PDF document"},
        {std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\xab\xcd", 12), "is a zip package (a workbook"},
    };
    for (const auto& [content, said] : cases) {
        const std::string path = dir.write("report.csv", content);
        try {
            PandasLoader().load(path, nullptr);
            ADD_FAILURE() << "loaded " << said;
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(PandasLoader, OptionsAndEarlierElements) {
    zt_test::TempDir dir;
    PandasLoader loader;
    std::string path = dir.write("d.csv", "h1,h2\n1,2\n");
    Value earlier = Value::parse(R"([{"text":"x","structure":"paragraph","metadata":{}}])");
    // The earlier paragraph does not come back in the result, which holds the new table alone.
    // With header 0 the first line still appears as the first row of the raw table.
    Value result = loader.load(path, earlier, {{"original_source", "https://example.com/d.csv"}, {"header", 0}});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["metadata"]["source"], "https://example.com/d.csv");
    EXPECT_EQ(result[0]["metadata"]["raw_table"], Value::parse(R"([["h1","h2"],["1","2"]])"));
    // An empty original_source counts as not given, so the file name is recorded instead.
    EXPECT_EQ(loader.load(path, nullptr, {{"original_source", ""}})[0]["metadata"]["source"], "d.csv");
    EXPECT_THROW(loader.load(path, nullptr, {{"header", -1}}), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::loader
