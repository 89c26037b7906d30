/*
 * Drives the coroutine types Generator and Task from outside and watches, through counters and
 * vectors the bodies write to, how far each body has run. The bodies keep raw pointers to the
 * test's locals, so those locals must outlive the coroutine.
 */
#include "support/generator.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zanth_tessel {
namespace {

Generator<int> count_to(int n, int* made) {
    for (int i = 1; i <= n; ++i) {
        // Counted before the yield, so *made tells how many values were computed, not how many
        // were consumed.
        ++*made;
        co_yield i;
    }
}

Generator<std::string> failing_after(int n) {
    for (int i = 0; i < n; ++i) co_yield std::to_string(i);
    throw std::runtime_error("broken step");
}

Generator<int> hands_on(int* made) {
    co_yield 0;
    // A local of the coroutine, so the inner sequence survives each suspension of the outer one.
    auto sub = count_to(2, made);
    for (int v : sub) co_yield v;
    co_yield 9;
}

TEST(Generator, IsLazyAndYieldsInOrder) {
    int made = 0;
    auto gen = count_to(3, &made);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(gen.next(), 1);
    EXPECT_EQ(made, 1);
    std::vector<int> rest;
    // The loop goes on where next() stopped: 1 is already taken, leaving 2 and 3.
    for (int v : gen) rest.push_back(v);
    EXPECT_EQ(rest, (std::vector<int>{2, 3}));
    EXPECT_EQ(gen.next(), std::nullopt);
}

TEST(Generator, ValuesBeforeAnErrorStandAndTheErrorComesOnce) {
    auto gen = failing_after(2);
    EXPECT_EQ(gen.next(), "0");
    EXPECT_EQ(gen.next(), "1");
    EXPECT_THROW(gen.next(), std::runtime_error);
    // The error ended the sequence, so it now reads as exhausted.
    EXPECT_EQ(gen.next(), std::nullopt);
}

TEST(Generator, SubSequenceIsHandedOnUnchanged) {
    int made = 0;
    std::vector<int> got;
    for (int v : hands_on(&made)) got.push_back(v);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 9}));
    // A default-constructed generator behaves like a finished one.
    Generator<int> empty;
    EXPECT_EQ(empty.next(), std::nullopt);
}

Task steps(std::vector<int>* seen, bool fail) {
    seen->push_back(1);
    co_await std::suspend_always{};
    seen->push_back(2);
    if (fail) throw std::invalid_argument("task failed");
}

TEST(Task, StartsOnFirstResumeAndReportsItsError) {
    std::vector<int> seen;
    auto task = steps(&seen, false);
    EXPECT_TRUE(seen.empty());
    task.resume();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    EXPECT_FALSE(task.done());
    // resume() stopped at the suspension; run() carries on from there to the end.
    task.run();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    auto failing = steps(&seen, true);
    EXPECT_THROW(failing.run(), std::invalid_argument);
}

}  // namespace
}  // namespace zanth_tessel
