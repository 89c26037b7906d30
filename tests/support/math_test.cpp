/*
 * Tests rounding to an integer and to a number of decimal digits, where ties go to the even
 * neighbour and the exact binary value of the double decides what is a tie. Negative digit counts
 * round to tens, hundreds and beyond.
 */
#include "support/math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/errors.hpp"

namespace zanth_tessel::py {
namespace {

TEST(Round, ToIntegerHalfToEven) {
    struct Case {
        double x;
        std::int64_t expected;
    };
    // 0.49999999999999994 is the double just below 0.5: adding 0.5 and taking the floor would
    // wrongly give 1.
    const Case cases[] = {{0.5, 0},  {1.5, 2},  {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                          {2.675, 3}, {0.49999999999999994, 0}, {3.7, 4}, {-3.7, -4}, {1e15 + 0.5, 1000000000000000}};
    for (const auto& c : cases) EXPECT_EQ(round(c.x), c.expected) << c.x;
    EXPECT_THROW(round(std::nan("")), ValueError);
    EXPECT_THROW(round(std::numeric_limits<double>::infinity()), ValueError);
    // Finite, but far beyond the 64-bit integer range.
    EXPECT_THROW(round(1e300), ValueError);
}

TEST(Round, ToDigitsOnTheExactDecimalValue) {
    struct Case {
        double x;
        int ndigits;
        double expected;
    };
    // With -2 digits, 150 and 250 are both ties and both give 200, the even hundred.
    const Case cases[] = {
        {2.675, 2, 2.67},  // 2.67499999... in binary
        {0.125, 2, 0.12},  // an exact tie goes to even
        {0.375, 2, 0.38},
        {1.005, 2, 1.0},
        {0.285, 2, 0.28},
        {2.5, 0, 2.0},
        {9.5, 0, 10.0},
        {0.5, 0, 0.0},
        {12345.0, -2, 12300.0},
        {150.0, -2, 200.0},
        {250.0, -2, 200.0},
        {50.0, -2, 0.0},
        {51.0, -2, 100.0},
        {5.0, -2, 0.0},
        {1234.5678, -1, 1230.0},
        {0.1 + 0.2, 15, 0.3},
        {1e-320, 321, 1e-320},
        {123.456, 1, 123.5},
        {-123.456, 1, -123.5},
        {1.23456789e-5, 8, 1.235e-05},
        {99.95, 1, 100.0},
        {5e-324, 323, 0.0},
        {5e-324, 324, 5e-324},
        {123.0, -400, 0.0},
        {9007199254740992.0, -1, 9007199254740990.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round(c.x, c.ndigits), c.expected) << c.x << " " << c.ndigits;
    // -0.0 equals 0.0 under EXPECT_EQ, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(round(-0.4, 0)));
    EXPECT_TRUE(std::signbit(round(-123.0, -400)));
    EXPECT_TRUE(std::isnan(round(std::nan(""), 2)));
    EXPECT_EQ(round(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
    // Rounding up gives 1.8e308, above the largest double.
    EXPECT_THROW(round(1.7976931348623157e308, -307), ValueError);
}

}  // namespace
}  // namespace zanth_tessel::py
