#pragma once
// A hybrid cache held in process memory, with per-entry expiry. Safe to share between threads.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/zanth_datastore/hybrid_cache.hpp"

namespace zanth_datastore {

class InMemoryHybridCache : public BaseHybridCache {
public:
    using Clock = std::chrono::steady_clock;
    // `now` is the clock expiry is measured on (tests pass their own).
    explicit InMemoryHybridCache(std::function<Clock::time_point()> now = &Clock::now);

    std::function<Value()> retrieve(const std::string& key) override;
    // A ttl of zero or less stores an entry that has already expired.
    std::function<void()> store(const std::string& key, Value value, std::optional<std::int64_t> ttl) override;

    // Entries stored and not yet expired.
    std::size_t size() const;

private:
    struct Entry {
        Value value;
        std::optional<Clock::time_point> expires;
    };
    bool expired(const Entry& entry, Clock::time_point now) const;

    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zanth_datastore
