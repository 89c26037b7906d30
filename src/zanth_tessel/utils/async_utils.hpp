#pragma once
// The synchronous bridge. A coroutine here is a deferred callable: nothing runs until it is
// awaited. "An event loop runs in this thread" is a thread-local marker that EventLoopScope sets
// while a loop (or code standing in for one) runs.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zanth_tessel::utils {

// True while an EventLoopScope is alive on the calling thread.
bool event_loop_running();

// Marks the calling thread as running an event loop for its lifetime.
class EventLoopScope {
public:
    EventLoopScope();
    ~EventLoopScope();
    EventLoopScope(const EventLoopScope&) = delete;
    EventLoopScope& operator=(const EventLoopScope&) = delete;

private:
    bool previous_;
};

template <class T>
using Coroutine = std::function<T()>;

// Runs `coro` to completion and returns its result, whether or not a loop runs in this thread:
// without one, on a new loop in this thread; with one, on a new loop in a worker thread of its
// own that the caller waits for (no time-out). The coroutine's exception reaches the caller.
template <class Coro>
auto run_async_in_sync(Coro&& coro) -> std::invoke_result_t<Coro&> {
    using T = std::invoke_result_t<Coro&>;
    if (!event_loop_running()) {
        EventLoopScope loop;
        return coro();
    }
    std::packaged_task<T()> task([&coro] {
        EventLoopScope loop;
        return coro();
    });
    auto outcome = task.get_future();
    std::thread worker(std::move(task));
    worker.join();
    return outcome.get();
}

// The shared state of one bounded_gather call: the next index to hand out, the first failure,
// and the stop request that tells running tasks to give up.
class GatherState {
public:
    explicit GatherState(std::size_t n) : n_(n) {}
    // The next index to run, or false once all are taken or a task failed.
    bool take(std::size_t& index);
    // Keeps the first failure only and asks every running task to stop.
    void fail(std::exception_ptr error);
    std::stop_token token() const { return stop_.get_token(); }
    // Runs `worker` on `count` new threads and joins them all, also when starting one fails;
    // then rethrows the first failure, if any.
    void run(std::size_t count, const std::function<void()>& worker);

private:
    std::size_t n_;
    std::atomic<std::size_t> next_{0};
    std::stop_source stop_;
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Fan-out under a bound: runs task(i, stop_token) for every i in [0, n) on min(limit, n) worker
// threads (limit 0 counts as 1). Each worker takes the next index in order, so with limit 1 the
// tasks run one after another in input order. Workers mark a running event loop. The first
// failure wins: no further index starts, running tasks see a stop request on their token, every
// thread is joined, and then that failure is rethrown. Results come back by index.
template <class Task>
auto bounded_gather(std::size_t n, std::size_t limit, Task&& task)
    -> std::vector<std::invoke_result_t<Task&, std::size_t, std::stop_token>> {
    using T = std::invoke_result_t<Task&, std::size_t, std::stop_token>;
    std::vector<T> results;
    if (n == 0) return results;
    std::vector<std::optional<T>> slots(n);
    GatherState state(n);
    state.run(std::min(std::max<std::size_t>(limit, 1), n), [&] {
        EventLoopScope loop;
        std::size_t index = 0;
        while (state.take(index)) {
            try {
                slots[index].emplace(task(index, state.token()));
            } catch (...) {
                state.fail(std::current_exception());
                return;
            }
        }
    });
    results.reserve(n);
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace zanth_tessel::utils
