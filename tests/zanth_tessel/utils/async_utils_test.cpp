#include "zanth_tessel/utils/async_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "support/errors.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::utils;

TEST(RunAsyncInSync, WithoutARunningLoopRunsInThisThread) {
    auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    std::string result = run_async_in_sync([&] {
        ran_on = std::this_thread::get_id();
        EXPECT_TRUE(event_loop_running());
        return std::string("data");
    });
    EXPECT_EQ(result, "data");
    EXPECT_EQ(ran_on, caller);
    EXPECT_FALSE(event_loop_running());
}

TEST(RunAsyncInSync, InsideALoopRunsOnAWorkerOfItsOwn) {
    EventLoopScope host_loop;
    auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    std::string result = run_async_in_sync([&] {
        ran_on = std::this_thread::get_id();
        return std::string("data");
    });
    EXPECT_EQ(result, "data");
    EXPECT_NE(ran_on, caller);
    EXPECT_TRUE(event_loop_running());
}

TEST(RunAsyncInSync, ExceptionsReachTheCallerUnchanged) {
    auto failing = [] () -> int { throw ValueError("bad"); };
    EXPECT_THROW(run_async_in_sync(failing), ValueError);
    EventLoopScope host_loop;
    EXPECT_THROW(run_async_in_sync(failing), ValueError);
    EXPECT_THROW(run_async_in_sync([]() -> int { throw RuntimeError("inner"); }), RuntimeError);
}

namespace gather {

using zanth_tessel::utils::bounded_gather;
using namespace std::chrono_literals;

// Counts tasks in progress and remembers the highest count seen.
struct Peak {
    std::atomic<int> now{0}, peak{0};
    void enter() {
        int n = ++now;
        int seen = peak.load();
        while (n > seen && !peak.compare_exchange_weak(seen, n)) {}
    }
    void leave() { --now; }
};

TEST(BoundedGather, ResultsByIndexUnderTheBound) {
    for (std::size_t limit : {1u, 3u, 50u}) {
        Peak peak;
        std::mutex mutex;
        std::vector<std::size_t> started;
        auto out = bounded_gather(12, limit, [&](std::size_t i, std::stop_token) {
            peak.enter();
            {
                std::lock_guard lock(mutex);
                started.push_back(i);
            }
            // The first wave holds on until the bound is reached (or a while has passed), so a loaded machine
            // cannot make the peak look lower than the bound.
            int expected = static_cast<int>(std::min<std::size_t>(limit, 12));
            auto deadline = std::chrono::steady_clock::now() + 2s;
            while (i < static_cast<std::size_t>(expected) && peak.peak.load() < expected &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(zanth_tessel::utils::event_loop_running());
            peak.leave();
            return std::to_string(i);
        });
        ASSERT_EQ(out.size(), 12u);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], std::to_string(i));
        EXPECT_EQ(peak.peak.load(), static_cast<int>(std::min<std::size_t>(limit, 12))) << limit;
        if (limit == 1) {
            EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
        }
    }
    EXPECT_TRUE(bounded_gather(0, 4, [](std::size_t, std::stop_token) { return 1; }).empty());
    EXPECT_EQ(bounded_gather(2, 0, [](std::size_t i, std::stop_token) { return i; }).size(), 2u);
    EXPECT_FALSE(zanth_tessel::utils::event_loop_running());
}

TEST(BoundedGather, FirstFailureStopsTheRestAndJoinsEveryThread) {
    std::atomic<int> started{0}, ended{0}, saw_stop{0};
    try {
        bounded_gather(100, 4, [&](std::size_t i, std::stop_token stop) -> int {
            ++started;
            if (i == 1) {
                std::this_thread::sleep_for(20ms);
                ++ended;
                throw zanth_tessel::ValueError("first");
            }
            if (i == 2) {
                std::this_thread::sleep_for(60ms);
                ++ended;
                throw zanth_tessel::KeyError("later");
            }
            auto deadline = std::chrono::steady_clock::now() + 2s;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            if (stop.stop_requested()) ++saw_stop;
            ++ended;
            return 0;
        });
        ADD_FAILURE() << "no failure";
    } catch (const zanth_tessel::ValueError& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(started.load(), ended.load());  // nothing still running after the return
    EXPECT_EQ(started.load(), 4);             // no index started after the failure
    EXPECT_EQ(saw_stop.load(), 2);
}

}  // namespace gather
