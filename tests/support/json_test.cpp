/*
 * Pins the JSON writer and reader to the behavior of Python's json module: exact output text,
 * error messages with their positions, number kinds and key order. The writer is tested both as a
 * string (dumps) and as a stream (dump), with the string form as the reference for the stream. The
 * reader is tested on single documents and by reading back what the writer made. Both directions
 * also have nesting limits, checked from either side.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::json {
namespace {

// Holds empty containers at the top and nested, since they print as [] and {} even when indenting.
// The string mixes a quote, a backslash, control characters, DEL, a two-byte letter, an emoji
// beyond 16 bits and U+2028, which the options escape differently.
Value sample() {
    Value v = Value::object();
    v["a"] = Value::array();
    v["b"] = Value::object();
    v["c"] = Value::array({Value::array(), Value::object()});
    v["d"] = Value::array({1, Value{{"e", Value::array()}}});
    v["s"] = "é\"\\\n\x01\x7f😀\u2028";
    return v;
}

TEST(JsonDumps, MatchesPythonForEachOptionSet) {
    struct Case {
        DumpOptions options;
        const char* text;
    };
    // No separators are set here, yet the expected text has no space between a comma and the line
    // break that follows it.
    DumpOptions indent4;
    indent4.indent = 4;
    DumpOptions unicode;
    unicode.ensure_ascii = false;
    DumpOptions compact_sorted;
    compact_sorted.indent = 2;
    compact_sorted.sort_keys = true;
    compact_sorted.item_separator = ",";
    compact_sorted.key_separator = ":";
    const Case cases[] = {
        {indent4,
         "{\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n        [],\n        {}\n    ],\n    \"d\": [\n        1,\n"
         "        {\n            \"e\": []\n        }\n    ],\n"
         "    \"s\": \"\\u00e9\\\"\\\\\\n\\u0001\\u007f\\ud83d\\ude00\\u2028\"\n}"},
        {{},
         "{\"a\": [], \"b\": {}, \"c\": [[], {}], \"d\": [1, {\"e\": []}], "
         "\"s\": \"\\u00e9\\\"\\\\\\n\\u0001\\u007f\\ud83d\\ude00\\u2028\"}"},
        {unicode,
         "{\"a\": [], \"b\": {}, \"c\": [[], {}], \"d\": [1, {\"e\": []}], "
         "\"s\": \"é\\\"\\\\\\n\\u0001\x7f😀\u2028\"}"},
        {compact_sorted,
         "{\n  \"a\":[],\n  \"b\":{},\n  \"c\":[\n    [],\n    {}\n  ],\n  \"d\":[\n    1,\n    {\n      \"e\":[]\n"
         "    }\n  ],\n  \"s\":\"\\u00e9\\\"\\\\\\n\\u0001\\u007f\\ud83d\\ude00\\u2028\"\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumps(sample(), c.options), c.text);
}

TEST(JsonDump, StreamsTheSameTextToAFile) {
    zt_test::TempDir dir;
    // Big enough to pass the writer's buffer several times, with escapes across its edges.
    Value big = Value::array();
    for (int i = 0; i < 5000; ++i) big.push_back({{"text", "line " + std::to_string(i) + " \"é\"\n"}, {"n", i * 0.5}});
    // One text several buffers long: written out in pieces, escapes at and beside their edges.
    std::string long_text(300'000, 'x');
    // 65536 is 64 KiB: the first two quotes sit on either side of that edge, the third one byte
    // past the start of the third block (131072), and the last on the final character.
    for (std::size_t at : {65'535u, 65'536u, 131'073u, 299'999u}) long_text[at] = '"';
    long_text[200'000] = '\n';
    DumpOptions indent2;
    indent2.indent = 2;
    indent2.sort_keys = true;
    for (const Value& value : {sample(), big, Value(nullptr), Value::array(), Value(long_text)})
        for (const DumpOptions& options : {DumpOptions{}, indent2}) {
            // Every round reuses the name; opening with "w" empties the file first.
            std::string path = dir.file("out.json");
            std::FILE* file = std::fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            dump(value, file, options);
            // Closing flushes what stdio still holds, so it has to come before the file is read
            // back.
            std::fclose(file);
            EXPECT_EQ(fs::read_file(path), dumps(value, options));
        }
    // Every write to this Linux device fails with "no space left"; where it can't be opened the
    // check is skipped.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        // Without a stdio buffer, the failed write shows up inside dump() instead of at fclose().
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_THROW(dump(big, full), OSError);
        std::fclose(full);
    }
}

TEST(JsonDumps, FloatsEscapesAndKeyOrder) {
    Value v = Value::object();
    v["z"] = 1;
    // Floats print as Python's repr does, with the shortest digits that read back to the same
    // value: 0.1 + 0.2 needs 17 digits, 1.0 keeps its ".0", and 1e16 switches to an exponent.
    v["a"] = Value::array({1.0, 1e16, 1e-05, 0.1 + 0.2, 5e-324, -0.0, 1e22, std::nan(""),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    DumpOptions sorted;
    sorted.sort_keys = true;
    EXPECT_EQ(dumps(v, sorted),
              "{\"a\": [1.0, 1e+16, 1e-05, 0.30000000000000004, 5e-324, -0.0, 1e+22, NaN, Infinity, -Infinity], "
              "\"z\": 1}");
    EXPECT_EQ(dumps(v), "{\"z\": 1, \"a\": [1.0, 1e+16, 1e-05, 0.30000000000000004, 5e-324, -0.0, 1e+22, NaN, "
                        "Infinity, -Infinity]}");

    DumpOptions zero;
    // An indent of 0 is not the same as none: lines still break, only without leading spaces.
    zero.indent = 0;
    EXPECT_EQ(dumps(Value::array({1, Value::array({2, Value::array({3})})}), zero), "[\n1,\n[\n2,\n[\n3\n]\n]\n]");

    Value keys = Value::object();
    keys["b"] = 1;
    keys["a"] = 2;
    keys["é"] = 3;
    keys["Z"] = 4;
    DumpOptions sorted_unicode;
    sorted_unicode.sort_keys = true;
    sorted_unicode.ensure_ascii = false;
    // Order goes by character code, not by alphabet: Z (0x5A) comes before a (0x61), and é after
    // all ASCII letters.
    EXPECT_EQ(dumps(keys, sorted_unicode), "{\"Z\": 4, \"a\": 2, \"b\": 1, \"é\": 3}");

    // Space and ~ are the two ends of printable ASCII and stay as they are; their neighbors 0x1f
    // and 0x7f are escaped, short forms being used where JSON has them.
    EXPECT_EQ(dumps(Value("\b\f\t\r\x1f ~\x7f\u0080")), "\"\\b\\f\\t\\r\\u001f ~\\u007f\\u0080\"");
    EXPECT_EQ(dumps(Value(-12)), "-12");
    // The largest unsigned 64-bit value, which would come out negative if it passed through a
    // signed type.
    EXPECT_EQ(dumps(Value(18446744073709551615ULL)), "18446744073709551615");
    EXPECT_EQ(dumps(Value(nullptr)), "null");
    EXPECT_EQ(dumps(Value::array({true, false})), "[true, false]");
}

TEST(JsonDumps, RefusesWhatPythonRefuses) {
    DumpOptions strict;
    strict.allow_nan = false;
    EXPECT_THROW(dumps(Value(std::nan("")), strict), ValueError);
    EXPECT_THROW(dumps(Value::binary({1, 2})), TypeError);
}

TEST(JsonDumps, RefusesNestingThatWouldExhaustTheStack) {
    Value deep = Value::array();
    for (int i = 0; i < 5000; ++i) deep = Value::array({std::move(deep)});
    EXPECT_THROW(dumps(deep), ValueError);
    Value fine = Value::array();
    for (int i = 0; i < 1000; ++i) fine = Value::array({std::move(fine)});
    // One innermost array and 1000 around it make 1001 pairs of brackets, 2002 characters.
    EXPECT_EQ(dumps(fine).size(), 2002u);
}

TEST(JsonLoads, ErrorsCarryPythonsMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"[1] x", "Extra data: line 1 column 5 (char 4)"},
        {"nul", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"\n\n  [tru]", "Expecting value: line 3 column 4 (char 5)"},
        {"[\"é\", x]", "Expecting value: line 1 column 7 (char 6)"},
    };
    for (const auto& c : cases) {
        try {
            loads(c.text);
            // Reached only if loads() accepted the text; otherwise the throw skips it.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JSONDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(JsonLoads, ValuesAsPython) {
    // Floats out of range become infinity or 0 instead of failing. The fourth number is above the
    // signed 64-bit maximum but within the unsigned one. A fraction or an exponent decides the
    // kind: -0 is an integer, -0.0 and 1E2 are floats.
    Value v = loads("[1e400, -1e400, 1e-400, 12345678901234567890, -0, -0.0, 1E2, 0.5e-3, NaN, -Infinity]");
    ASSERT_EQ(v.size(), 10u);
    EXPECT_TRUE(std::isinf(v[0].get<double>()) && v[0].get<double>() > 0);
    EXPECT_TRUE(std::isinf(v[1].get<double>()) && v[1].get<double>() < 0);
    EXPECT_EQ(v[2].get<double>(), 0.0);
    EXPECT_TRUE(v[3].is_number_unsigned());
    EXPECT_EQ(v[3].get<std::uint64_t>(), 12345678901234567890ULL);
    EXPECT_TRUE(v[4].is_number_integer());
    // signbit is needed because -0.0 compares equal to 0.0.
    EXPECT_TRUE(v[5].is_number_float() && std::signbit(v[5].get<double>()));
    EXPECT_TRUE(v[6].is_number_float());
    EXPECT_EQ(v[6].get<double>(), 100.0);
    EXPECT_EQ(v[7].get<double>(), 0.0005);
    EXPECT_TRUE(std::isnan(v[8].get<double>()));
    EXPECT_TRUE(std::isinf(v[9].get<double>()));

    // A repeated key keeps its first place and its last value, as a Python dict does.
    EXPECT_EQ(dumps(loads(R"({"a":1,"b":2,"a":3})")), "{\"a\": 3, \"b\": 2}");
    EXPECT_EQ(loads(R"("\ud83d\ude00 \u00e9 \/")").get<std::string>(), "😀 é /");
    // Half a surrogate pair is no character: it is replaced by U+FFFD, and the x after it is kept.
    EXPECT_EQ(loads(R"("\ud800x")").get<std::string>(), "\uFFFDx");
    EXPECT_EQ(loads(" \t\r\n{ \"k\" : [ ] } ").dump(), "{\"k\":[]}");
}

// Integers beyond 64 bits keep every digit through reading, repr/str, equality and writing.
TEST(JsonLoads, IntegersBeyond64BitsKeepTheirDigits) {
    // The values lie on both sides of the 64-bit limit: "u" is 2^64 - 1 and still fits, "neg" is
    // -(2^64 + 1) and does not. The spacing matches the default separators, so dumps() has to give
    // back this very text.
    const char* text = R"({"id": 123456789012345678901234567890, "neg": -18446744073709551617, "u": 18446744073709551615})";
    Value v = loads(text);
    EXPECT_TRUE(is_big_integer(v["id"]));
    EXPECT_EQ(big_integer_digits(v["id"]), "123456789012345678901234567890");
    EXPECT_EQ(big_integer_digits(v["neg"]), "-18446744073709551617");
    EXPECT_TRUE(v["u"].is_number_unsigned());  // still fits
    EXPECT_FALSE(is_big_integer(v["u"]));
    EXPECT_EQ(dumps(v), text);
    DumpOptions indent4;
    indent4.indent = 4;
    EXPECT_EQ(loads(dumps(v, indent4)), v);
    EXPECT_EQ(py::repr(v["id"]), "123456789012345678901234567890");
    EXPECT_EQ(py::str(Value::array({v["neg"]})), "[-18446744073709551617]");
    EXPECT_TRUE(py::truthy(v["id"]));
    EXPECT_TRUE(py::equal(v["id"], big_integer("123456789012345678901234567890")));
    // Only the last digit differs, which a comparison through double would miss.
    EXPECT_FALSE(py::equal(v["id"], big_integer("123456789012345678901234567891")));
    // This double is the nearest to the integer but not equal to it, and the comparison is exact.
    EXPECT_FALSE(py::equal(v["id"], 1.2345678901234568e+29));
    // A fraction or an exponent still makes a float; other binary values are still refused.
    EXPECT_TRUE(loads("123456789012345678901234567890.0").is_number_float());
    EXPECT_TRUE(loads("1e30").is_number_float());
    EXPECT_THROW(dumps(Value::binary({1, 2})), TypeError);
}

TEST(JsonLoads, LargeObjectsStayLinearAndKeepPythonsKeyOrder) {
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // Two keys that exist and one new one: 100000 + 1 = 100001 entries. The repeats change the
    // values of k5 and k20 but not their places.
    text += ",\"k5\":-1,\"k20\":-2,\"new\":0}";
    Value v = loads(text);  // quadratic key lookups would take minutes here
    ASSERT_EQ(v.size(), 100001u);
    EXPECT_EQ(v.begin().key(), "k0");
    EXPECT_EQ(v["k5"], -1);
    EXPECT_EQ(v["k20"], -2);
    EXPECT_EQ(std::next(v.begin(), 20).key(), "k20");
    EXPECT_EQ(std::prev(v.end()).key(), "new");
}

TEST(JsonLoads, RoundTripsDumps) {
    Value v = sample();
    DumpOptions indent4;
    indent4.indent = 4;
    EXPECT_EQ(loads(dumps(v)), v);
    EXPECT_EQ(loads(dumps(v, indent4)), v);
}

TEST(JsonLoads, NestingDepthIsBounded) {
    // 512 levels is the deepest the default limit lets through; 513 below is the first refused.
    std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_NO_THROW(loads(ok));
    std::string deep = std::string(513, '[') + std::string(513, ']');
    EXPECT_THROW(loads(deep), JSONDecodeError);
    // A hostile document is refused without recursion, however deep it is.
    std::string hostile(1'000'000, '[');
    EXPECT_THROW(loads(hostile), JSONDecodeError);
    // Objects count as levels too: three nested ones exceed a limit of 2, while the scalar in the
    // next line adds none.
    EXPECT_THROW(loads("{\"a\": {\"b\": {}}}", 2), JSONDecodeError);
    EXPECT_NO_THROW(loads("{\"a\": {\"b\": 1}}", 2));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(loads("[\"[[[[[[\"]", 1));
}

TEST(JsonLoads, RefusesBomAsPython) {
    // These three bytes are the UTF-8 byte order mark; the {} after it would be valid alone.
    EXPECT_THROW(loads("\xEF\xBB\xBF{}"), JSONDecodeError);
}

TEST(JsonLoadFile, ReadsAndReportsMissingFiles) {
    zt_test::TempDir dir;
    std::string path = dir.write("doc.json", "{\"x\": [1, 2]}");
    EXPECT_EQ(load_file(path)["x"][1], 2);
    // Failures to read keep their file error types and are not turned into JSONDecodeError.
    EXPECT_THROW(load_file(dir.file("missing.json")), FileNotFoundError);
    EXPECT_THROW(load_file(dir.str()), IsADirectoryError);
}

}  // namespace
}  // namespace zanth_tessel::json
