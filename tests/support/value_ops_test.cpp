/*
 * Holds truthy and equal to the results of Python's bool() and == on JSON-like values. Tables of
 * values cover the scalar and container cases, and a larger object built in two insertion orders
 * covers lookup by key.
 */
#include "support/value_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zanth_tessel::py {
namespace {

TEST(Truthy, AsPythonBool) {
    const Value falsy[] = {nullptr, false, 0, 0u, 0.0, -0.0, "", Value::array(), Value::object(), Value::binary({})};
    for (const auto& v : falsy) EXPECT_FALSE(truthy(v)) << v.dump();
    // Containers and strings count by emptiness, not content, so "0", an array holding null and a
    // single zero byte are true. NaN is true because it is not zero.
    const Value truthy_values[] = {true, 1, -1, 0.5, std::nan(""), " ", "0", Value::array({nullptr}),
                                   Value{{"a", nullptr}}, Value::binary({0})};
    for (const auto& v : truthy_values) EXPECT_TRUE(truthy(v)) << v.dump();
}

TEST(Equal, AsPythonEquality) {
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    // Booleans compare as 0 and 1, also inside containers. The largest unsigned value against -1
    // catches a comparison that merely reinterprets the 64 bits, where both look alike.
    const Case cases[] = {
        {1, 1.0, true},
        {true, 1, true},
        {false, 0.0, true},
        {true, 2, false},
        {1, "1", false},
        {nullptr, nullptr, true},
        {nullptr, false, false},
        {0.1 + 0.2, 0.3, false},
        {9007199254740993LL, 9007199254740992.0, false},  // exact, not through double
        {18446744073709551615ULL, -1, false},
        {18446744073709551615ULL, 18446744073709551615ULL, true},
        {5u, 5, true},
        {std::nan(""), std::nan(""), false},
        {Value::parse(R"({"a": 1, "b": [1, 2]})"), Value::parse(R"({"b": [1.0, 2], "a": true})"), true},
        {Value::parse(R"({"a": 1})"), Value::parse(R"({"a": 1, "b": 2})"), false},
        {Value::parse(R"({"a": 1})"), Value::parse(R"({"b": 1})"), false},
        {Value::parse("[1, 2]"), Value::parse("[2, 1]"), false},
        {Value::parse("[[]]"), Value::parse("[{}]"), false},
        {"é", "é", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.a, c.b), c.equal) << c.a.dump() << " == " << c.b.dump();
        // Swapping the operands checks symmetry, as the mixed-type pairs could take a different
        // branch each way.
        EXPECT_EQ(equal(c.b, c.a), c.equal) << c.b.dump() << " == " << c.a.dump();
    }
}

TEST(Equal, LargeObjectsIgnoreKeyOrder) {
    Value a = Value::object();
    Value b = Value::object();
    for (int i = 0; i < 100; ++i) {
        a["k" + std::to_string(i)] = i;
        // Keys go in from k99 down to k0, with doubles against the integers in a, so equality has
        // to pair by key and compare across number types.
        b["k" + std::to_string(99 - i)] = static_cast<double>(99 - i);
    }
    EXPECT_TRUE(equal(a, b));
    b["k50"] = "50";
    EXPECT_FALSE(equal(a, b));
    b.erase("k50");
    // Both objects hold 100 keys again, so a size check cannot tell them apart; the missing k50
    // must.
    b["other"] = 50;
    EXPECT_FALSE(equal(a, b));
}

}  // namespace
}  // namespace zanth_tessel::py
