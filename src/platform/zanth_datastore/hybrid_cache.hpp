#pragma once
// Stand-in for the data-store library's hybrid cache: the interface the loader pipeline stores
// whole load results in, and the key function it calls. Operations are deferred: nothing runs
// until the returned callable is called.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/value.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

class BaseHybridCache {
public:
    virtual ~BaseHybridCache() = default;
    // The stored value, or null when nothing (or nothing unexpired) is stored under `key`.
    virtual std::function<Value()> retrieve(const std::string& key) = 0;
    // Stores `value` under `key` for `ttl` seconds (none: no expiry), replacing what was there.
    virtual std::function<void()> store(const std::string& key, Value value, std::optional<std::int64_t> ttl) = 0;
};

// The cache key of `source` under `prefix`: the prefix, then a SHA-256 of the source and, when
// the source names a regular file, of its size, modification time and inode, so that a changed
// file never finds the result stored for its former content.
std::string generate_cache_key(const std::string& source, const std::string& prefix);

}  // namespace zanth_datastore
