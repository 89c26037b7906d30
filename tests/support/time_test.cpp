#include "support/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/regex.hpp"

namespace zanth_tessel::time {
namespace {

// Runs a test body under a fixed time zone and puts the previous one back.
class FixedZone {
public:
    explicit FixedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~FixedZone() {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(Time, FormatsInLocalTime) {
    FixedZone zone("UTC-2");  // POSIX sign: two hours east of UTC
    auto tp = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(local_format(tp, "%Y-%m-%d %H:%M:%S"), "2023-11-15 00:13:20");
    EXPECT_EQ(local_format(tp, "%Y_%m_%d_%H_%M_%S"), "2023_11_15_00_13_20");
    EXPECT_EQ(local_format(tp, ""), "");
    std::string long_format(5000, 'x');
    EXPECT_EQ(local_format(tp, long_format + "%Y"), long_format + "2023");
}

TEST(Time, NowHasTheDefaultForm) {
    Regex form("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    EXPECT_TRUE(form.fullmatch(local_now())) << local_now();
    EXPECT_TRUE(Regex("\\d{4}").fullmatch(local_now("%Y")));
}

}  // namespace
}  // namespace zanth_tessel::time
