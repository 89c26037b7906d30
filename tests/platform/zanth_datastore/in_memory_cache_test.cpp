#include "platform/zanth_datastore/in_memory_cache.hpp"

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"

namespace zanth_datastore {
namespace {

TEST(InMemoryHybridCache, StoresRetrievesAndExpires) {
    auto now = InMemoryHybridCache::Clock::time_point{};
    InMemoryHybridCache cache([&] { return now; });
    EXPECT_EQ(cache.retrieve("k")(), nullptr);
    auto store = cache.store("k", Value::array({1}), 10);
    EXPECT_EQ(cache.size(), 0u);  // deferred until run
    store();
    cache.store("forever", "v", std::nullopt)();
    cache.store("gone", "v", 0)();
    EXPECT_EQ(cache.retrieve("k")(), Value::array({1}));
    EXPECT_EQ(cache.retrieve("gone")(), nullptr);
    now += std::chrono::seconds(10);
    EXPECT_EQ(cache.retrieve("k")(), nullptr);
    EXPECT_EQ(cache.retrieve("forever")(), "v");
    EXPECT_EQ(cache.size(), 1u);
}

TEST(GenerateCacheKey, CoversTheFileState) {
    zt_test::TempDir dir;
    std::string path = dir.write("a.txt", "one");
    std::string first = generate_cache_key(path, "P_{}");
    EXPECT_EQ(first.rfind("P_{}:", 0), 0u);
    EXPECT_EQ(generate_cache_key(path, "P_{}"), first);
    dir.write("a.txt", "three");
    EXPECT_NE(generate_cache_key(path, "P_{}"), first);
    EXPECT_NE(generate_cache_key(path, "Q_{}"), generate_cache_key(path, "P_{}"));
    EXPECT_EQ(generate_cache_key("https://x/y", "P"), generate_cache_key("https://x/y", "P"));
}

}  // namespace
}  // namespace zanth_datastore
