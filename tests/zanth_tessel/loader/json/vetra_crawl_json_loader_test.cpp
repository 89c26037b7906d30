/*
 * Exercises a loader that turns each object in the "data" list of a JSON export into one table
 * element, skipping entries of other kinds. The columns come from the records themselves or from a
 * schema argument, and each cell appears both as a "column: value" line in the text and in
 * raw_table under a header row. Value formatting, oversized integers, empty exports and malformed
 * input are checked as well.
 */
#include "zanth_tessel/loader/json/vetra_crawl_json_loader.hpp"

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

TEST(VetraCrawlJSONLoader, OneTableElementPerRecord) {
    zt_test::TempDir dir;
    VetraCrawlJSONLoader loader;
    // Columns are gathered over all records in order of first appearance: a, b and source_url from
    // the first object, then c from the second. The empty object adds none but still yields a row
    // of blank cells.
    std::string path = dir.write("export.JSON", R"({"meta": 1, "data": [
        {"a": 1, "b": "x\ny", "source_url": "https://e.com/1"},
        "skip me", 5, null,
        {"b": true, "c": [true, null, 1.0, "\u00e9"]},
        {}
    ]})");
    Value earlier = Value::parse(R"([{"text":"x","structure":"paragraph","metadata":{}}])");
    Value out = loader.load(path, earlier);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["text"], "a: 1\nb: x\ny\nsource_url: https://e.com/1\nc: ");
    EXPECT_EQ(out[1]["text"], "a: \nb: True\nsource_url: \nc: [true, null, 1.0, \"\u00e9\"]");
    EXPECT_EQ(out[2]["text"], "a: \nb: \nsource_url: \nc: ");
    EXPECT_EQ(out[0]["structure"], "table");
    EXPECT_EQ(out[0]["metadata"]["source"], "export.JSON");
    EXPECT_EQ(out[0]["metadata"]["source_type"], "vetra_crawl");
    EXPECT_EQ(out[0]["metadata"]["source_url"], "https://e.com/1");
    // A missing source_url is null in the metadata, though its cell in the text is blank.
    EXPECT_EQ(out[1]["metadata"]["source_url"], nullptr);
    EXPECT_EQ(out[0]["metadata"]["raw_table"],
              Value::parse(R"([["a","b","source_url","c"],["1","x\ny","https://e.com/1",""]])"));
    EXPECT_EQ(out[0]["metadata"]["loaded_datetime"], out[2]["metadata"]["loaded_datetime"]);
}

TEST(VetraCrawlJSONLoader, SchemaChoosesAndRepeatsColumns) {
    zt_test::TempDir dir;
    VetraCrawlJSONLoader loader;
    std::string path = dir.write("e.json", R"({"data": [{"a": 1.5, "b": -0, "source_url": 7}]})");
    // The schema replaces the gathered columns, so a is left out, b appears twice and the unknown
    // zz is blank. A single space passes as a key because only the empty string is refused.
    Value out = loader.load(path, nullptr, {{"schema", Value::array({"b", "b", "zz", " "})}});
    EXPECT_EQ(out[0]["text"], "b: 0\nb: 0\nzz: \n : ");
    // The metadata takes source_url from the record even when the schema omits it, and keeps it as
    // a number.
    EXPECT_EQ(out[0]["metadata"]["source_url"], 7);
    for (const Value& bad : {Value("a,b"), Value::array(), Value::object()}) {
        try {
            loader.load(path, nullptr, {{"schema", bad}});
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Invalid schema: must be a non-empty list of strings");
        }
    }
    // Here the list itself is acceptable and one key is not, which gives a different message from
    // the one above.
    for (const Value& bad : {Value::array({"a", ""}), Value::array({"a", 1})}) {
        try {
            loader.load(path, nullptr, {{"schema", bad}});
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Invalid schema: all keys must be non-empty strings");
        }
    }
}

TEST(VetraCrawlJSONLoader, NumbersAsPythonWritesThem) {
    // The exponent has at least two digits (1e-5 becomes 1e-05), 1e16 is large enough to switch to
    // exponent form, and the integer -0 loses its sign. Null becomes empty text, and an object is
    // written as JSON.
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {{"1", "1"}, {"1.0", "1.0"}, {"1e-5", "1e-05"}, {"1e16", "1e+16"}, {"-0", "0"},
                 {"false", "False"}, {"null", ""}, {"{\"k\": {\"x\": 2.50}}", "{\"k\": {\"x\": 2.5}}"}};
    for (const auto& c : cases) EXPECT_EQ(VetraCrawlJSONLoader::normalize_value(Value::parse(c.json)), c.text) << c.json;
}

// An id beyond 64 bits keeps its digits in the text, in raw_table and in a stored element list.
TEST(VetraCrawlJSONLoader, IntegersBeyond64BitsKeepTheirDigits) {
    zt_test::TempDir dir;
    VetraCrawlJSONLoader loader;
    // Both numbers lie outside the 64-bit range, which ends at 18446744073709551615 unsigned and
    // -9223372036854775808 signed; the second sits in a list to cover nested values too.
    Value out = loader.load(dir.write("big.json", R"({"data": [{"id": 123456789012345678901234567890, "n": [-99999999999999999999]}]})"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "id: 123456789012345678901234567890\nn: [-99999999999999999999]");
    EXPECT_EQ(out[0]["metadata"]["raw_table"][1], Value::array({"123456789012345678901234567890", "[-99999999999999999999]"}));
    std::string saved = utils::save_to_json(Value{{"id", json::loads("123456789012345678901234567890")}}, dir.path().string(), "stored");
    // The search text has no quotes around the digits, so the id must be stored as a JSON number
    // and not as a string.
    EXPECT_NE(fs::read_file(saved).find("\"id\": 123456789012345678901234567890"), std::string::npos);
    EXPECT_TRUE(py::equal(json::load_file(saved)["id"], json::big_integer("123456789012345678901234567890")));
}

TEST(VetraCrawlJSONLoader, EmptyExportsAndBadShapes) {
    zt_test::TempDir dir;
    VetraCrawlJSONLoader loader;
    for (const char* content : {"{}", R"({"data": []})", R"({"data": [1, "x", []]})"}) {
        // A fresh capture for each input means the message must come from this load and not from
        // an earlier pass.
        LogCapture logs;
        std::string path = dir.write("e.json", content);
        // The schema is invalid, yet nothing is thrown: with no rows to build, the load returns an
        // empty list before the schema is judged.
        EXPECT_EQ(loader.load(path, nullptr, {{"schema", "not a list"}}), Value::array());
        EXPECT_TRUE(logs.contains(LogLevel::info, "No valid rows found in source: " + path));
    }
    // A "data" member that is not a list is an error, not an empty success.
    for (const char* content : {R"({"data": null})", R"({"data": 3})", R"({"data": "abc"})", R"({"data": {"a": 1}})"})
        EXPECT_THROW(loader.load(dir.write("d.json", content)), ValueError) << content;
    EXPECT_THROW(loader.load(dir.write("l.json", "[]")), ValueError);
    EXPECT_THROW(loader.load("x.json.bak"), UnsupportedFileExtensionError);
    EXPECT_THROW(loader.load(dir.file("missing.json")), FileNotFoundError);
    // A passed original_source takes the place of the file name in source.
    Value out = loader.load(dir.write("o.json", R"({"data": [{"a": 1}]})"), nullptr, {{"original_source", "https://s/x"}});
    EXPECT_EQ(out[0]["metadata"]["source"], "https://s/x");
}

}  // namespace
}  // namespace zanth_tessel::loader
