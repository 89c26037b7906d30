/*
 * Keeps values in a map under one mutex, where the callables returned by retrieve() and store() do
 * the work when they are run, and expired entries are dropped when retrieve meets them.
 */
#include "platform/zanth_datastore/in_memory_cache.hpp"

namespace zanth_datastore {

InMemoryHybridCache::InMemoryHybridCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool InMemoryHybridCache::expired(const Entry& entry, Clock::time_point now) const {
    // An entry expires at the exact instant of its deadline; one without a deadline stays.
    return entry.expires && *entry.expires <= now;
}

std::function<Value()> InMemoryHybridCache::retrieve(const std::string& key) {
    // The callable holds `this`, so the cache must outlive it.
    return [this, key]() -> Value {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        if (expired(it->second, now_())) {
            entries_.erase(it);
            return nullptr;
        }
        return it->second.value;
    };
}

std::function<void()> InMemoryHybridCache::store(const std::string& key, Value value, std::optional<std::int64_t> ttl) {
    return [this, key, value = std::move(value), ttl]() {
        std::lock_guard lock(mutex_);
        // The value is copied, not moved, so the callable can run again. The ttl counts from each
        // run, not from the call to store().
        Entry entry{value, std::nullopt};
        if (ttl) entry.expires = now_() + std::chrono::seconds(*ttl);
        entries_.insert_or_assign(key, std::move(entry));
    };
}

std::size_t InMemoryHybridCache::size() const {
    std::lock_guard lock(mutex_);
    // One reading of the clock judges the whole map. Expired entries are skipped here, not erased.
    auto now = now_();
    std::size_t live = 0;
    for (const auto& [key, entry] : entries_) live += expired(entry, now) ? 0 : 1;
    return live;
}

}  // namespace zanth_datastore
