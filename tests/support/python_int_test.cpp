/*
 * Checks that parse_int takes and refuses the same texts as Python's int, and reports separately
 * when a number does not fit 64 bits.
 */
#include "support/python_int.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::py {
namespace {

using Status = ParsedInt::Status;

TEST(PythonInt, AcceptsWhatIntAccepts) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // Decimal digits of other scripts count, so U+0663 U+0664 is 34, and Unicode spaces around the
    // number are stripped. Both ends of the 64-bit range still fit.
    const Case cases[] = {
        {"0", 0},           {"-0", 0},          {"+17", 17},         {" \t42\n", 42},   {"1_000", 1000},
        {"0007", 7},        {"-12_3", -123},    {"\u0663\u0664", 34}, {"\uff11\uff10", 10}, {"\u00a0 5\u3000", 5},
        {"9223372036854775807", INT64_MAX},     {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) {
        ParsedInt r = parse_int(c.text);
        EXPECT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(PythonInt, RejectsWhatIntRejects) {
    // Superscript two and the Roman numeral are numeric characters but not decimal digits, and
    // U+200B is not whitespace.
    for (const char* text : {"", " ", "+", "-", "1_", "_1", "1__0", "1 0", "1.0", "2px", "100%", "0x10", "--1",
                             "+-1", "1e3", "\u00b2", "\u2167", "1\u200b"}) {
        ParsedInt r = parse_int(text);
        EXPECT_EQ(r.status, Status::invalid) << text;
        EXPECT_FALSE(r.valid()) << text;
    }
}

TEST(PythonInt, ReportsOverflowButStaysValid) {
    // The first two texts lie one step outside the range on either side, so valid() alone does not
    // mean the value can be used.
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "1_000_000_000_000_000_000_000"}) {
        ParsedInt r = parse_int(text);
        EXPECT_EQ(r.status, Status::overflow) << text;
        EXPECT_TRUE(r.valid()) << text;
    }
}

}  // namespace
}  // namespace zanth_tessel::py
