#pragma once
// ResultCache: what a pipeline needs of a cache to keep whole results under a key. The data
// store's hybrid caches implement it, so a stage holds a cache without depending on the store.
// Operations are deferred: nothing runs until the returned callable is called.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/value.hpp"

namespace zanth_core {

using zanth_tessel::Value;

class ResultCache {
public:
    virtual ~ResultCache() = default;
    // The stored value, or null when nothing (or nothing unexpired) is stored under `key`.
    virtual std::function<Value()> retrieve(const std::string& key) = 0;
    // Stores `value` under `key` for `ttl` seconds (none: no expiry), replacing what was there.
    virtual std::function<void()> store(const std::string& key, Value value, std::optional<std::int64_t> ttl) = 0;
};

}  // namespace zanth_core
