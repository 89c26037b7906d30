#include "net/retry.hpp"

#include <gtest/gtest.h>

#include "net/http_errors.hpp"

namespace net = zanth_tessel::net;

namespace {

net::RetryPolicy policy(std::vector<double>& waits) {
    net::RetryPolicy p;
    p.max_attempts = 4;
    p.base_delay = 1.0;
    p.max_delay = 3.0;
    p.retry_on = net::is_transient_http_error;
    p.sleep = [&waits](double s) { waits.push_back(s); };
    return p;
}

TEST(RetryTest, RetriesTransientFailuresWithCappedExponentialBackoff) {
    std::vector<double> waits;
    auto p = policy(waits);
    p.jitter = false;
    int calls = 0;
    int result = net::with_retry(p, [&] {
        if (++calls < 4) throw net::ConnectError("down");
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(RetryTest, JitterStaysWithinTheBound) {
    std::vector<double> waits;
    auto p = policy(waits);
    EXPECT_THROW(net::with_retry(p, []() -> int { throw net::ReadTimeout("slow"); }), net::ReadTimeout);
    ASSERT_EQ(waits.size(), 3u);
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], 0.0);
        EXPECT_LE(waits[i], net::backoff_bound(p, static_cast<int>(i) + 1));
    }
}

TEST(RetryTest, PermanentFailuresAreNotRetried) {
    std::vector<double> waits;
    auto p = policy(waits);
    int calls = 0;
    EXPECT_THROW(net::with_retry(p, [&]() -> int {
                     ++calls;
                     throw net::HTTPStatusError("HTTP 401", 401, "");
                 }),
                 net::HTTPStatusError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(net::is_transient_http_error(net::HTTPStatusError("x", 429, "")));
    EXPECT_TRUE(net::is_transient_http_error(net::HTTPStatusError("x", 503, "")));
    EXPECT_FALSE(net::is_transient_http_error(zanth_tessel::ValueError("x")));
}

}  // namespace
