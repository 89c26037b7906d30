#pragma once
// Work on the files of one ingest run in parallel, results handed on in input order: `work(i,
// worker)` runs on a pool of threads (worker in [0, threads)), `deliver(i, result)` on the calling
// thread, for i = 0, 1, ... as soon as result i and all before it are done. Neither may throw.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ingest {

// One thread per core, never more than there are files.
inline std::size_t pool_size(std::size_t files) {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(cores, files));
}

template <class Result, class Work, class Deliver>
void ordered_map(std::size_t count, std::size_t threads, Work work, Deliver deliver) {
    if (threads <= 1) {  // one source: no thread to start and hand results over from
        for (std::size_t i = 0; i < count; ++i) deliver(i, work(i, 0));
        return;
    }
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t worker = 0; worker < threads; ++worker)
            pool.emplace_back([&, worker] {
                for (std::size_t i = next++; i < count; i = next++) {
                    Result result = work(i, worker);
                    std::lock_guard lock(mutex);
                    results[i] = std::move(result);
                    ready.notify_all();
                }
            });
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
    }  // the pool joins here
}

}  // namespace ingest
