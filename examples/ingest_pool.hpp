#pragma once
// Work on the files of one ingest run in parallel: `ordered_map` hands results on in input order;
// `TaskPool` runs tasks handed to it on a fixed set of threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ingest_thread.hpp"

namespace ingest {

// One thread per core, never more than there are files.
inline std::size_t pool_size(std::size_t files) {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(cores, files));
}

// `work(i, worker)` runs on a pool of threads (worker in [0, threads)) with stacks of
// `stack_bytes` (0: the system's default), `deliver(i, result)` on the calling thread, for
// i = 0, 1, ... as soon as result i and all before it are done. Neither may throw. A thread that
// cannot start ends the call with that error once the threads started have stopped.
template <class Result, class Work, class Deliver>
void ordered_map(std::size_t count, std::size_t threads, Work work, Deliver deliver, std::size_t stack_bytes = 0) {
    if (threads <= 1) {  // one source: no thread to start and hand results over from
        for (std::size_t i = 0; i < count; ++i) deliver(i, work(i, 0));
        return;
    }
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<Thread>> pool;
    pool.reserve(threads);
    try {
        for (std::size_t worker = 0; worker < threads; ++worker)
            pool.push_back(std::make_unique<Thread>(stack_bytes, [&, worker] {
                for (std::size_t i = next++; i < count; i = next++) {
                    Result result = work(i, worker);
                    std::lock_guard lock(mutex);
                    results[i] = std::move(result);
                    ready.notify_all();
                }
            }));
    } catch (...) {
        next = count;  // the threads started take no further file
        pool.clear();
        throw;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Result result;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[i].has_value(); });
            result = std::move(*results[i]);
            results[i].reset();
        }
        deliver(i, std::move(result));
    }
    pool.clear();  // joins
}

// Tasks run in the order handed in on `threads` threads with stacks of `stack_bytes`, all
// started by the constructor (a thread that cannot start is its error). The destructor runs the
// tasks still queued, then joins.
class TaskPool {
public:
    TaskPool(std::size_t threads, std::size_t stack_bytes) {
        threads_.reserve(threads);
        try {
            for (std::size_t i = 0; i < threads; ++i)
                threads_.push_back(std::make_unique<Thread>(stack_bytes, [this] { serve(); }));
        } catch (...) {
            stop();
            throw;
        }
    }
    ~TaskPool() { stop(); }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; its result or exception arrives through the future.
    template <class Task>
    auto submit(Task task) -> std::future<decltype(task())> {
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto future = packaged->get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back([packaged] { (*packaged)(); });
        }
        queued_.notify_one();
        return future;
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        threads_.clear();  // joins
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace ingest
