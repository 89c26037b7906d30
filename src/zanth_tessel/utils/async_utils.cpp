#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::utils {
namespace {
thread_local bool loop_running = false;
}

bool event_loop_running() { return loop_running; }

EventLoopScope::EventLoopScope() : previous_(loop_running) { loop_running = true; }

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
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back(worker);
    } catch (...) {
        fail(std::current_exception());
    }
    for (auto& thread : threads) thread.join();
    if (error_) std::rethrow_exception(error_);
}

}  // namespace zanth_tessel::utils
