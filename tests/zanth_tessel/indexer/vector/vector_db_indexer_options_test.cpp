// Options, provider and engine checks, and the per-indexer store cache.
#include <gtest/gtest.h>

#include "indexer_test_support.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

using namespace indexer_test;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

namespace {

// A store that needs no server; it counts how many of its kind are alive.
class CountingStore : public zanth_datastore::BaseDataStore {
public:
    // Shared by every test in the process. A store that outlived its test would break the later
    // checks that compare this with fixed numbers such as 0 or 2. It is inline so that the
    // definition can sit inside the class.
    static inline std::atomic<int> alive{0};
    explicit CountingStore(const Kwargs&) { ++alive; }
    ~CountingStore() override { --alive; }
    // The only db_config key this store declares is "name". That is the key counting() fills in,
    // and an undeclared one makes the build fail, as AFailedBuildCachesNothing relies on.
    static zanth_inference::ParameterList parameters() { return {zanth_inference::required("name")}; }
    static zanth_inference::ParameterList with_vector_parameters() { return {zanth_inference::required("em_invoker")}; }
    static zanth_inference::ParameterList with_fulltext_parameters() { return {}; }
    static constexpr const char* kClassName = "CountingStore";
    void with_vector(const Kwargs&) override {}
    void with_fulltext(const Kwargs&) override {}
    long get_size(const zanth_datastore::Filter&) override { return 0; }
};

// The map has a single entry, so an indexer given it does not know "chroma" either: a map with
// entries replaces the defaults and is not merged with them.
std::shared_ptr<const vec::DataStoreMap> counting_engines() {
    auto map = std::make_shared<vec::DataStoreMap>();
    (*map)["counting"] = zanth_datastore::data_store_class<CountingStore>();
    return map;
}

// Calls that differ only in name stand for different stores. Passing another vectorizer changes
// the options while the name stays the same.
Kwargs counting(const std::string& name, Value vectorizer = {{"model", "local/test"}}) {
    Kwargs k;
    k.set("vectorizer_kwargs", std::move(vectorizer));
    k.set("db_engine", "counting");
    k.set("db_config", {{"name", name}});
    return k;
}

// Builds (or takes from the cache) the store by a read that touches nothing: get_file_chunks on a
// store without fulltext raises AttributeError after the store lookup.
void touch(vec::VectorDBIndexer& indexer, const Kwargs& k) {
    // The page size of 20 matters: a size of 0 raises ValueError before the options are read, so
    // no store would be looked up.
    EXPECT_THROW(indexer.get_file_chunks("f", 0, 20, k), zanth_tessel::AttributeError);
}

TEST(VectorDBIndexerOptionsTest, DefaultsAndReplacedMaps) {
    vec::VectorDBIndexer indexer;
    std::vector<std::string> engines, providers;
    // The comparison below depends on order, so both maps must be walked in alphabetical order of
    // their names.
    for (const auto& [name, cls] : indexer.data_store_map()) engines.push_back(name);
    for (const auto& [name, cls] : indexer.em_invoker_map()) providers.push_back(name);
    EXPECT_EQ(engines, (std::vector<std::string>{"chroma", "elasticsearch", "opensearch"}));
    EXPECT_EQ(providers, (std::vector<std::string>{"azure-openai", "bedrock", "google", "openai", "voyage"}));
    EXPECT_EQ(indexer.retryable_exceptions().size(), 7u);
    // Empty maps count as not given: the indexer falls back to the same 3 engines and 5 providers
    // as the default one.
    vec::VectorDBIndexer with_empty(std::make_shared<vec::DataStoreMap>(), std::make_shared<vec::EMInvokerMap>(), 128, {});
    EXPECT_EQ(with_empty.data_store_map().size(), 3u);
    EXPECT_EQ(with_empty.em_invoker_map().size(), 5u);
}

TEST(VectorDBIndexerOptionsTest, BadOptionsRaiseInTheirOrder) {
    vec::VectorDBIndexer indexer(counting_engines(), test_providers());
    auto k = [](Value vectorizer, Value engine, Value config) {
        Kwargs out;
        out.set("vectorizer_kwargs", std::move(vectorizer));
        out.set("db_engine", std::move(engine));
        out.set("db_config", std::move(config));
        return out;
    };
    Value v = {{"model", "local/test"}};
    Value c = {{"name", "n"}};
    // Where a case breaks two rules, the message shows which check runs first. With model
    // "openai/x" and engine "Counting" the provider is reported, not the engine; with batch_size
    // and max_retries both 0, batch_size is.
    struct Case {
        Kwargs kwargs;
        std::string message;
    } cases[] = {
        {k(Value::object(), "counting", c), "vectorizer_kwargs is required"},
        {k(nullptr, "counting", c), "vectorizer_kwargs is required"},
        {k(v, "", c), "db_engine is required"},
        {k(v, "counting", Value::object()), "db_config is required"},
        {k({{"dimensions", 3}}, "counting", c), "vectorizer_kwargs must contain 'model' key"},
        {k({{"model", ""}}, "counting", c), "vectorizer_kwargs must contain 'model' key"},
        {k({{"model", "openai/x"}}, "counting", c), "Unsupported embedding provider: openai"},
        {k({{"model", "openai/x"}}, "Counting", c), "Unsupported embedding provider: openai"},
        {k(v, "Counting", c), "Unsupported vector db engine: Counting"},
        {k(v, "chroma", c), "Unsupported vector db engine: chroma"},
        {with(k(v, "counting", c), "batch_size", 0), "batch_size must be greater than 0"},
        {with(with(k(v, "counting", c), "batch_size", 0), "max_retries", 0), "batch_size must be greater than 0"},
        {with(k(v, "counting", c), "max_retries", -1), "max_retries must be greater than 0"},
    };
    for (const auto& tc : cases) {
        try {
            // The chunk list is empty, yet the options are still checked. An exception of another
            // type would leave this loop and fail the test.
            indexer.index_chunks(Value::array(), tc.kwargs);
            ADD_FAILURE() << "no error for " << tc.message;
        } catch (const zanth_tessel::ValueError& e) {
            EXPECT_EQ(e.what(), tc.message);
        }
    }
    EXPECT_EQ(CountingStore::alive, 0);  // nothing was built
    // The engine key is absent here, not empty as in the table. The missing key is reported ahead
    // of the null vectorizer_kwargs, and as a KeyError whose text has the key in quotes.
    Kwargs no_engine;
    no_engine.set("vectorizer_kwargs", nullptr);
    try {
        indexer.delete_file_chunks("f", no_engine);
        ADD_FAILURE();
    } catch (const zanth_tessel::KeyError& e) {
        EXPECT_STREQ(e.what(), "'db_engine'");
    }
    EXPECT_THROW(indexer.get_file_chunks("f", 0, 0), zanth_tessel::ValueError);  // before the options
}

TEST(VectorDBIndexerCacheTest, EqualOptionsShareOneStoreAndEvictedStoresCloseWhenUnused) {
    // Starts before the indexer exists so that every store creation is recorded.
    LogCapture logs;
    {
        vec::VectorDBIndexer indexer(counting_engines(), test_providers(), 2);
        touch(indexer, counting("a", {{"model", "local/test"}, {"dimensions", 8}}));
        // The same pairs in another order must lead to the same cache entry.
        touch(indexer, counting("a", {{"dimensions", 8}, {"model", "local/test"}}));
        EXPECT_EQ(CountingStore::alive, 1);
        EXPECT_EQ(indexer.cached_store_count(), 1u);
        touch(indexer, counting("b"));
        touch(indexer, counting("c"));  // drops "a", the least recently used
        EXPECT_EQ(indexer.cached_store_count(), 2u);
        EXPECT_EQ(CountingStore::alive, 2);  // the dropped store is closed at once: no call holds it
        // "a" is built again and pushes out "b". The live count is 2 before and after, so only the
        // log count below tells this rebuild from a cache hit.
        touch(indexer, counting("a", {{"model", "local/test"}, {"dimensions", 8}}));
        EXPECT_EQ(CountingStore::alive, 2);
    }
    // Destroying the indexer releases the stores still in its cache.
    EXPECT_EQ(CountingStore::alive, 0);
    int builds = 0;
    for (const auto& r : logs.records())
        if (r.message == "Creating datastore instance with LRU cache") ++builds;
    // The builds are a, b, c and a again; the second touch of "a" was a hit.
    EXPECT_EQ(builds, 4);
}

TEST(VectorDBIndexerCacheTest, SmallCachesRebuild) {
    LogCapture logs;
    vec::VectorDBIndexer one(counting_engines(), test_providers(), 1);
    // With room for one store each name evicts the other, so all four touches build.
    for (const char* name : {"x", "y", "x", "y"}) touch(one, counting(name));
    vec::VectorDBIndexer none(counting_engines(), test_providers(), 0);
    touch(none, counting("x"));
    touch(none, counting("x"));
    int builds = 0;
    for (const auto& r : logs.records()) builds += r.message == "Creating datastore instance with LRU cache";
    // Four builds from the cache of one plus two from the cache of size 0, which keeps nothing and
    // so builds on each call.
    EXPECT_EQ(builds, 6);
    EXPECT_EQ(none.cached_store_count(), 0u);
}

TEST(VectorDBIndexerCacheTest, AFailedBuildCachesNothing) {
    vec::VectorDBIndexer indexer(counting_engines(), test_providers());
    Kwargs bad = counting("x");
    // The required name is present, so the extra key alone causes the failure.
    bad.set("db_config", {{"name", "x"}, {"unknown", 1}});
    EXPECT_THROW(indexer.delete_file_chunks("f", bad), zanth_tessel::ValueError);
    EXPECT_EQ(indexer.cached_store_count(), 0u);
}

}  // namespace
