/*
 * Exercises running a callable from synchronous code and fanning tasks out over indexes under a
 * limit, both of which mark the executing thread as inside an event loop. run_async_in_sync stays
 * on the calling thread when no loop runs there and moves to another thread when one does, a state
 * the tests create with EventLoopScope. bounded_gather returns results by index and, when a task
 * fails, asks the others to stop and joins them before the first error reaches the caller. Latches
 * and atomic counters keep the outcome independent of thread scheduling.
 */
#include "zanth_tessel/utils/async_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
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
        // The mark holds while the callable runs and must be gone again after the call, which the
        // last check of this test confirms.
        EXPECT_TRUE(event_loop_running());
        return std::string("data");
    });
    EXPECT_EQ(result, "data");
    EXPECT_EQ(ran_on, caller);
    EXPECT_FALSE(event_loop_running());
}

TEST(RunAsyncInSync, InsideALoopRunsOnAWorkerOfItsOwn) {
    // Marks this thread as inside a loop until the end of the test, which forces the call below
    // onto another thread.
    EventLoopScope host_loop;
    auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    std::string result = run_async_in_sync([&] {
        ran_on = std::this_thread::get_id();
        return std::string("data");
    });
    EXPECT_EQ(result, "data");
    EXPECT_NE(ran_on, caller);
    // The worker's run must not clear the mark that host_loop put on this thread.
    EXPECT_TRUE(event_loop_running());
}

TEST(RunAsyncInSync, ExceptionsReachTheCallerUnchanged) {
    auto failing = [] () -> int { throw ValueError("bad"); };
    // No loop is running yet, so this exception stays on one thread. Once host_loop exists, the
    // same lambda throws on a worker and the exception has to be carried across with its type
    // intact.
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
    // Raises peak to this thread's own count n unless it is already as high. A failed exchange
    // reloads seen, so if n is 3 and another thread has just stored 4, the test 3 > 4 ends the
    // loop and the higher value stays.
    void enter() {
        int n = ++now;
        int seen = peak.load();
        while (n > seen && !peak.compare_exchange_weak(seen, n)) {}
    }
    void leave() { --now; }
};

TEST(BoundedGather, ResultsByIndexUnderTheBound) {
    // With 12 tasks, the limits 1, 3 and 50 give expected peaks of 1, 3 and 12.
    for (std::size_t limit : {1u, 3u, 50u}) {
        Peak peak;
        const auto expected_peak = std::min<std::size_t>(limit, 12);
        // The count must not exceed the number of tasks that can run together: with a limit of 3
        // and a latch of 4, three tasks would wait forever for a fourth that cannot start.
        std::latch first_wave(static_cast<std::ptrdiff_t>(expected_peak));
        std::mutex mutex;
        std::vector<std::size_t> started;
        auto out = bounded_gather(12, limit, [&](std::size_t i, std::stop_token) {
            peak.enter();
            {
                // Tasks append from several threads, and a vector does not allow that without a
                // lock.
                std::lock_guard lock(mutex);
                started.push_back(i);
            }
            // The first wave meets at a latch before anyone leaves, so the peak reaches the bound
            // however the threads are scheduled.
            if (i < expected_peak) first_wave.arrive_and_wait();
            EXPECT_TRUE(zanth_tessel::utils::event_loop_running());
            peak.leave();
            return std::to_string(i);
        });
        ASSERT_EQ(out.size(), 12u);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], std::to_string(i));
        EXPECT_EQ(peak.peak.load(), static_cast<int>(std::min<std::size_t>(limit, 12))) << limit;
        // Only a limit of 1 fixes the order of starting; with more workers, tasks may reach the
        // lock in any order.
        if (limit == 1) {
            EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
        }
    }
    // No tasks gives an empty result, and a limit of 0 must neither hang nor drop work: both tasks
    // still return.
    EXPECT_TRUE(bounded_gather(0, 4, [](std::size_t, std::stop_token) { return 1; }).empty());
    EXPECT_EQ(bounded_gather(2, 0, [](std::size_t i, std::stop_token) { return i; }).size(), 2u);
    EXPECT_FALSE(zanth_tessel::utils::event_loop_running());
}

TEST(BoundedGather, FirstFailureStopsTheRestAndJoinsEveryThread) {
    // Four workers: all four tasks start before any fails; task 1 fails first, task 2 fails only
    // once it sees the stop request, the others wait for it. The long wait only catches a hang.
    std::atomic<int> started{0}, ended{0}, saw_stop{0};
    std::latch all_started(4);
    // Returns true once the stop request is seen and false if the deadline passes first.
    auto wait_for_stop = [](const std::stop_token& stop) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return stop.stop_requested();
    };
    try {
        bounded_gather(100, 4, [&](std::size_t i, std::stop_token stop) -> int {
            // Raised before the latch, while ended is raised before each throw or return, so equal
            // totals mean that every started task has got to its end.
            ++started;
            all_started.arrive_and_wait();
            if (i == 1) {
                ++ended;
                throw zanth_tessel::ValueError("first");
            }
            bool stopped = wait_for_stop(stop);
            ++ended;
            // Comes after the stop request, so it must lose to task 1's error; if it escaped
            // instead, the handler below would not accept it.
            if (i == 2) throw zanth_tessel::KeyError("later");
            if (stopped) ++saw_stop;
            return 0;
        });
        ADD_FAILURE() << "no failure";
    } catch (const zanth_tessel::ValueError& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(started.load(), ended.load());  // nothing still running after the return
    EXPECT_EQ(started.load(), 4);             // no index started after the failure
    // Tasks 0 and 3: task 1 throws without waiting, and task 2 throws before it reaches the
    // counter.
    EXPECT_EQ(saw_stop.load(), 2);
}

}  // namespace gather
