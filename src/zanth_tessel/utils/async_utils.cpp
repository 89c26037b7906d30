/*
 * Implements the per-thread loop marker and the shared state behind bounded_gather, where workers
 * draw indexes from take() and report through fail() while run() owns their threads.
 */
#include "zanth_tessel/utils/async_utils.hpp"

#include "support/cancellation.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::utils {
namespace {
thread_local bool loop_running = false;
}

bool event_loop_running() { return loop_running; }

EventLoopScope::EventLoopScope() : previous_(loop_running) { loop_running = true; }

// Restoring the saved value keeps the marker set when an inner scope ends.
EventLoopScope::~EventLoopScope() { loop_running = previous_; }

bool GatherState::take(std::size_t& index) {
    if (stop_.stop_requested()) return false;
    index = next_.fetch_add(1);
    return index < n_;
}

void GatherState::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
    }
    stop_.request_stop();
}

void GatherState::run(std::size_t count, const std::function<void()>& worker) {
    // The caller's cancellation reaches the workers: their own checks see it, and the tasks'
    // tokens stop with it.
    const std::stop_token caller = current_stop_token();
    // If the caller has already stopped, this callback runs at once and take() hands out nothing.
    std::stop_callback stop_with_caller(caller, [this] { stop_.request_stop(); });
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([&worker, caller] {
                CancellationScope scope(caller);
                worker();
            });
    } catch (...) {
        // Threads already started must still be joined, so the error is stored and rethrown after
        // the joins.
        fail(std::current_exception());
    }
    for (auto& thread : threads) thread.join();
    if (error_) std::rethrow_exception(error_);
    // Tasks that never started have no result.
    if (caller.stop_requested()) throw CancelledError("the tasks were cancelled");
}

}  // namespace zanth_tessel::utils
