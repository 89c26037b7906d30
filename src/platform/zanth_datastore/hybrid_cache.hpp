#pragma once
// Stand-in for the data-store library's hybrid cache: a result cache (the interface the loader
// pipeline stores whole load results in), and the key function the pipeline calls. Operations are
// deferred: nothing runs until the returned callable is called.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/zanth_core/result_cache.hpp"
#include "support/value.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

class BaseHybridCache : public zanth_core::ResultCache {};

// The cache key of `source` under `prefix`: the prefix, then a SHA-256 of the source and, when
// the source names a regular file, of its size, modification time and inode, so that a changed
// file never finds the result stored for its former content.
std::string generate_cache_key(const std::string& source, const std::string& prefix);

}  // namespace zanth_datastore
