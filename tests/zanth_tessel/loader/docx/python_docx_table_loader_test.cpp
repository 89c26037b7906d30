/*
 * Builds small .docx packages in a temporary directory and checks how the loader merges the tables
 * it finds there with elements from an earlier load. P and TBL write the body markup, write() zips
 * it into a file, and table_element makes the earlier elements. With no earlier elements the
 * loader returns tables of its own; otherwise it keeps their number and order and swaps a table
 * element for a matching table from the file. The "old" text and the extra "mark" key in the
 * earlier elements show whether a swap took place.
 */
#include "zanth_tessel/loader/docx/python_docx_table_loader.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader::python_docx_table_loader_test {
namespace {

// The text goes into the XML unescaped, so callers must not pass characters such as & or <. The
// preserve attribute keeps outer blanks.
std::string P(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }
std::string TBL(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<w:tbl>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (const auto& cell : row) out += "<w:tc>" + P(cell) + "</w:tc>";
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// An empty raw_json leaves the raw_table key out, which differs from an empty table.
Value table_element(const std::string& raw_json, const std::string& text = "old") {
    Value e = {{"text", text}, {"structure", "table"},
               {"metadata", {{"source", "s"}, {"source_type", "docx"}, {"loaded_datetime", "t"}, {"mark", 1}}}};
    if (!raw_json.empty()) e["metadata"]["raw_table"] = Value::parse(raw_json);
    return e;
}

class PythonDOCXTableLoaderTest : public ::testing::Test {
protected:
    // The file name is fixed, so a second call in a test overwrites the first document, and
    // "t.docx" is the source the tests expect.
    std::string write(const std::string& body) {
        std::string path = dir_.file("t.docx");
        zt_test::write_zip(path, zt_test::docx_package(body + "<w:sectPr/>"));
        return path;
    }
    zt_test::TempDir dir_;
};

TEST_F(PythonDOCXTableLoaderTest, WithoutEarlierResultReturnsTheWideTables) {
    std::string path = write(P("text") + TBL({{"a", "b"}, {"c", "d"}}) + TBL({{"one"}, {"column"}}) + TBL({{"x", "y"}}));
    PythonDOCXTableLoader loader;
    // Null and an empty array must both count as no earlier result.
    for (const Value& earlier : {Value(nullptr), Value::array()}) {
        Value out = loader.load(path, earlier);
        // Three tables are written but two come back: the one with rows "one" and "column" has a
        // single column.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["c","d"]])"));
        EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["x","y"]])"));
    }
    EXPECT_TRUE(loader.load(write(P("no tables"))).empty());
}

// A swap needs the same set of distinct trimmed, non-blank values on both sides, and the candidate
// must hold each at least as often as the loaded table. Candidate a, b, b, c fits loaded a, b, c;
// candidate a, b does not fit loaded b, b, a, which needs b twice.
TEST_F(PythonDOCXTableLoaderTest, MatchRule) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> candidate;
        const char* loaded;
        bool replaced;
    } cases[] = {
        {"candidate repeats a value", {{"a", "b"}, {"b", "c"}}, R"([["a","b","c"]])", true},
        {"loaded repeats more often", {{"a", "b"}}, R"([["b","b","a"]])", false},
        {"candidate has one value more", {{"a", "b"}, {"c", "d"}}, R"([["a","b","c"]])", false},
        {"loaded value the candidate lacks", {{"a", "b"}}, R"([["a","z"]])", false},
        {"another arrangement", {{"a", "b"}, {"c", "d"}}, R"([["d","c"],["b","a"]])", true},
        {"outer white space ignored", {{"a", "b"}}, R"([[" a\n","b ",""]])", true},
        {"case counts", {{"a", "b"}}, R"([["A","b"]])", false},
        {"inner spacing counts", {{"a b", "c"}}, R"([["a  b","c"]])", false},
        {"no raw table", {{"a", "b"}}, "", false},
        {"only blanks", {{"a", "b"}}, R"([[" ",""]])", false},
    };
    for (const Case& c : cases) {
        std::string path = write(TBL(c.candidate));
        Value loaded = Value::array({{{"text", "p"}, {"structure", "paragraph"},
                                      {"metadata", {{"source", "s"}, {"source_type", "docx"}, {"loaded_datetime", "t"}}}},
                                     table_element(c.loaded)});
        Value out = PythonDOCXTableLoader().load(path, loaded);
        ASSERT_EQ(out.size(), 2u) << c.name;
        EXPECT_EQ(out[0], loaded[0]) << c.name;
        if (c.replaced) {
            EXPECT_NE(out[1]["text"], "old") << c.name;
            // The whole element is replaced, metadata included: the source becomes the bare file
            // name and the mark is gone.
            EXPECT_EQ(out[1]["metadata"]["source"], "t.docx") << c.name;
            EXPECT_FALSE(out[1]["metadata"].contains("mark")) << c.name;
        } else {
            EXPECT_EQ(out[1], loaded[1]) << c.name;
        }
    }
}

TEST_F(PythonDOCXTableLoaderTest, FirstFitAndEachCandidateOnce) {
    // Candidates C1 (x twice) then C2 (x once); loaded A (x once) then B (x twice) then A again.
    std::string path = write(TBL({{"x", "x"}}) + TBL({{"", "x"}}));
    Value loaded = Value::array({table_element(R"([["x"]])", "A"), table_element(R"([["x","x"]])", "B"),
                                 table_element(R"([["x"]])", "A2")});
    // The original_source argument takes the place of the file name as the source of swapped
    // elements.
    Value out = PythonDOCXTableLoader().load(path, loaded, {{"original_source", "https://e.com/d.docx"}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["x","x"]])"));  // A took C1
    EXPECT_EQ(out[0]["metadata"]["source"], "https://e.com/d.docx");
    EXPECT_EQ(out[1]["text"], "B");  // B does not fit C2
    EXPECT_EQ(out[2]["metadata"]["raw_table"], Value::parse(R"([["","x"]])"));  // the next fit takes C2
}

TEST_F(PythonDOCXTableLoaderTest, FailuresPassThrough) {
    PythonDOCXTableLoader loader;
    // This file is never written, so the extension must be checked before the file is opened.
    EXPECT_THROW(loader.load(dir_.file("x.doc"), Value::array()), UnsupportedFileExtensionError);
    std::string bad = dir_.write("bad.docx", "not a zip");
    EXPECT_THROW(loader.load(bad, Value::array()), ValueError);
    std::string path = write(TBL({{"a", "b"}}));
    // The number 1 among the cells is the point: raw_table values must be strings.
    Value loaded = Value::array({table_element(R"([["a", 1]])")});
    EXPECT_THROW(loader.load(path, loaded), TypeError);
    // The earlier element has only a text, and its absent keys raise an error instead of being
    // skipped.
    EXPECT_THROW(loader.load(path, Value::array({{{"text", "x"}}})), KeyError);
}

}  // namespace
}  // namespace zanth_tessel::loader::python_docx_table_loader_test
