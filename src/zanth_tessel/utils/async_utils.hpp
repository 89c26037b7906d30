#pragma once
// The synchronous bridge. A coroutine here is a deferred callable: nothing runs until it is
// awaited. "An event loop runs in this thread" is a thread-local marker that EventLoopScope sets
// while a loop (or code standing in for one) runs.
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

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

}  // namespace zanth_tessel::utils
