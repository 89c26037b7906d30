#include "zanth_tessel/utils/async_utils.hpp"

#include <gtest/gtest.h>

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
