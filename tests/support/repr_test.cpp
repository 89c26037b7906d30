/*
 * Checks that values are written as Python's repr, str and format(x, "g") write them. Tables cover
 * floats and strings, where the choice of notation, quotes and escapes matters; the later tests
 * cover overload choice and whole JSON values, which apply the same rules to their nested items.
 * The expected texts are Python's own spelling, such as None, True and b"..." for bytes.
 */
#include "support/repr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_tessel::py {
namespace {

struct FloatCase {
    double value;
    const char* text;
};

TEST(Repr, FloatsAsPython) {
    // A float gets the fewest digits that read back as the same value, and ".0" if it would look
    // like an integer. Exponents start at 1e16 and below 0.0001: 1e15 is written out, 1e16 becomes
    // "1e+16". The sign of zero shows, that of NaN does not.
    const FloatCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {3.0, "3.0"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.5e-7, "2.5e-07"},
        {1234.5678, "1234.5678"},
        {-1.5e-10, "-1.5e-10"},
        {100.0, "100.0"},
        {1e300, "1e+300"},
        {0.5, "0.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(repr(c.value), c.text) << c.text;
}

struct FormatGCase {
    double value;
    int precision;
    const char* text;
};

TEST(Repr, FormatGAsPython) {
    // The precision counts significant digits, and trailing zeros are dropped. An exponent is used
    // once it reaches the precision: with 6, 123456 stays as it is and 1234567 becomes
    // "1.23457e+06". Precision 0 counts as 1, so 2.5 gives "2", the tie going to the even digit.
    const FormatGCase cases[] = {
        {1e16, 6, "1e+16"},
        {0.0001, 6, "0.0001"},
        {0.00001, 6, "1e-05"},
        {123456.0, 6, "123456"},
        {1234567.0, 6, "1.23457e+06"},
        {3.0, 6, "3"},
        {0.1 + 0.2, 6, "0.3"},
        {2.5, 0, "2"},
        {1e-10, 3, "1e-10"},
        {-0.0, 6, "-0"},
        {1234.5678, 2, "1.2e+03"},
        {123.456, 10, "123.456"},
        {0.5, 1, "0.5"},
        {100000.0, 6, "100000"},
        {1e6, 6, "1e+06"},
        {1.5, 6, "1.5"},
        {std::numeric_limits<double>::infinity(), 6, "inf"},
        {-std::numeric_limits<double>::infinity(), 6, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_g(c.value, c.precision), c.text) << c.text;
    // Without a precision, six digits are used.
    EXPECT_EQ(format_g(2.0 / 3.0), "0.666667");
}

struct StrCase {
    const char* value;
    const char* text;
};

TEST(Repr, StringsAsPython) {
    const StrCase cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"tab\there", "'tab\\there'"},
        {"nl\n", "'nl\\n'"},
        {"cr\r", "'cr\\r'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\x07\x1b\x7f", "'\\x07\\x1b\\x7f'"},
        {"é ü ß", "'é ü ß'"},
        {"\u0085\u00a0\u00ad", "'\\x85\\xa0\\xad'"},
        {"\u200b\u2028\ufeff", "'\\u200b\\u2028\\ufeff'"},
        {"😀", "'😀'"},
        {"\U000e0001", "'\\U000e0001'"},
        {"\ud7ff\ue000", "'\\ud7ff\\ue000'"},
        {"日本語", "'日本語'"},
    };
    for (const auto& c : cases) EXPECT_EQ(repr(std::string_view(c.value)), c.text) << c.text;
    // The length is passed because a view made from the bare literal would stop at the NUL.
    EXPECT_EQ(repr(std::string_view("a\0b", 3)), "'a\\x00b'");
    // A byte that is not UTF-8 shows as its surrogate escape, as Python's surrogateescape does.
    EXPECT_EQ(repr(std::string_view("a\xff")), "'a\\udcff'");
}

TEST(Repr, OverloadsPickThePythonType) {
    std::string text = "it's";
    EXPECT_EQ(repr(text), "\"it's\"");
    // A string literal converts to bool more readily than to a string class, so without care in
    // the overloads this would print True.
    EXPECT_EQ(repr("x"), "'x'");
    EXPECT_EQ(repr(42), "42");
    EXPECT_EQ(repr(std::size_t{7}), "7");
    EXPECT_EQ(repr(true), "True");
    EXPECT_EQ(repr(2.0f), "2.0");
    EXPECT_EQ(repr(nullptr), "None");
}

TEST(Repr, ValuesAsPython) {
    Value v = Value::parse(R"({"a": [1, 2.5, null, true, false], "b's": {"c": "x\ny"}, "e": {}, "f": []})");
    // Keys follow the same quoting rule as values, so only "b's" gets double quotes.
    EXPECT_EQ(repr(v), "{'a': [1, 2.5, None, True, False], \"b's\": {'c': 'x\\ny'}, 'e': {}, 'f': []}");
    EXPECT_EQ(repr(Value(1e16)), "1e+16");
    EXPECT_EQ(repr(Value(-7)), "-7");
    // This is the largest unsigned 64-bit number; read as signed it would print as -1.
    EXPECT_EQ(repr(Value(18446744073709551615ULL)), "18446744073709551615");
    // Bytes choose their quotes as strings do: the apostrophe inside calls for double ones.
    EXPECT_EQ(repr(Value::binary({'a', 0, '\''})), "b\"a\\x00'\"");
    EXPECT_EQ(str(Value("plain 'text'")), "plain 'text'");
    EXPECT_EQ(str(Value(nullptr)), "None");
    EXPECT_EQ(str(Value(3.0)), "3.0");
    // str leaves a string bare at the top level, but inside a list it is quoted as repr would.
    EXPECT_EQ(str(Value::array({"a", 1})), "['a', 1]");
    // type(v).__name__, an integer read beyond 64 bits included.
    const std::pair<Value, const char*> types[] = {
        {nullptr, "NoneType"}, {true, "bool"}, {-1, "int"}, {18446744073709551615ULL, "int"},
        {json::loads("123456789012345678901234567890"), "int"}, {2.5, "float"}, {"s", "str"},
        {Value::array(), "list"}, {Value::object(), "dict"}, {Value::binary({1}), "bytes"}};
    for (const auto& [value, name] : types) EXPECT_EQ(type_name(value), name) << repr(value);

    Value deep = Value::array();
    // Moving the old value into the new one avoids copying the whole nest at each step.
    for (int i = 0; i < 5000; ++i) deep = Value::array({std::move(deep)});
    // Nesting 5000 deep must end in an exception and not in an exhausted stack.
    EXPECT_THROW(repr(deep), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::py
