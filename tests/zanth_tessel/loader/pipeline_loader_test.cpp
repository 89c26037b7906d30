/*
 * Checks that a pipeline hands each loader the elements of the one before it and keeps the final
 * result in a cache. The key starts with the loaders' names and settings and the options of the
 * call, so the tests vary these and the file and watch what is loaded again. Stub loaders count
 * their calls and keep their last arguments: a hit shows as a count that does not rise, a bypass
 * as a cache whose size stays 0. Log lines are captured to tell a hit, a store and a failure
 * apart.
 */
#include "zanth_tessel/loader/pipeline_loader.hpp"

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/in_memory_cache.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// Appends one element naming itself; records what it was given.
class StepLoader : public BaseLoader {
public:
    explicit StepLoader(std::string tag, Value settings = Value::object()) : tag_(std::move(tag)), settings_(std::move(settings)) {}
    Value load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) override {
        ++calls;
        seen = loaded_elements;
        seen_kwargs = kwargs.values();
        if (tag_ == "none") return nullptr;
        // After a loader that returned null the input is no array; a new list is started, so this
        // step still yields its own tag.
        Value out = loaded_elements.is_array() ? loaded_elements : Value::array();
        out.push_back(tag_);
        return out;
    }
    Value settings() const override { return settings_; }
    std::string class_name() const override { return "StepLoader"; }
    int calls = 0;
    Value seen, seen_kwargs;

private:
    std::string tag_;
    Value settings_;
};

// Names in the unnamed namespace are found first, so these tests get this stub even if the
// enclosing namespace has a class of the same name. What class_name returns ends up in the cache
// key.
class PDFMinerLoader : public StepLoader {
public:
    PDFMinerLoader() : StepLoader("m") {}
    std::string class_name() const override { return "PDFMinerLoader"; }
};
class PDFPlumberLoader : public StepLoader {
public:
    PDFPlumberLoader() : StepLoader("p") {}
    std::string class_name() const override { return "PDFPlumberLoader"; }
};
class SampleLoader : public StepLoader {
public:
    explicit SampleLoader(Value settings) : StepLoader("s", std::move(settings)) {}
    std::string class_name() const override { return "SampleLoader"; }
};

// Both functions hand back a callable that fails when it is run, not when it is fetched, so the
// pipeline has to guard the running itself.
class FailingCache : public zanth_datastore::BaseHybridCache {
public:
    std::function<Value()> retrieve(const std::string&) override {
        // A lambda that does nothing but throw would be deduced to return void and could not
        // become a function<Value()>, hence the written return type.
        return []() -> Value { throw RuntimeError("down"); };
    }
    std::function<void()> store(const std::string&, Value, std::optional<std::int64_t>) override {
        return [] { throw RuntimeError("down"); };
    }
};

TEST(PipelineLoader, ChainsLoadersInOrder) {
    PipelineLoader pipeline;
    EXPECT_EQ(pipeline.load("x"), Value::array());
    auto first = std::make_shared<StepLoader>("a");
    auto second = std::make_shared<StepLoader>("b");
    pipeline.add_loader(first);
    pipeline.add_loader(second);
    pipeline.add_loader(first);
    EXPECT_EQ(pipeline.load("src", {{"ttl", 5}, {"k", "v"}}), Value::array({"a", "b", "a"}));
    EXPECT_EQ(first->calls, 2);
    // The middle step was given the output of the first alone: elements are handed over step by
    // step.
    EXPECT_EQ(second->seen, Value::array({"a"}));
    EXPECT_EQ(second->seen_kwargs, Value::parse(R"({"ttl": 5, "k": "v"})"));
    // A loader returning null hands null on.
    PipelineLoader with_none;
    with_none.add_loader(std::make_shared<StepLoader>("none"));
    auto after = std::make_shared<StepLoader>("z");
    with_none.add_loader(after);
    with_none.load("s");
    EXPECT_EQ(after->seen, nullptr);
    // The pipeline passes loaded_elements to the loaders itself, so a caller's value for it is
    // refused rather than mixed into the chain.
    EXPECT_THROW(pipeline.load("s", {{"loaded_elements", Value::array()}}), TypeError);
}

TEST(PipelineLoader, CacheKeyPrefixWorkedExamples) {
    PipelineLoader empty;
    // Each loader gives Name:{settings}; these parts are joined by underscores and the options
    // follow after one more. Without loaders the first part is empty, which leaves _{}.
    EXPECT_EQ(empty.cache_key_prefix({}), "_{}");
    PipelineLoader pdf;
    pdf.add_loader(std::make_shared<PDFMinerLoader>());
    pdf.add_loader(std::make_shared<PDFPlumberLoader>());
    EXPECT_EQ(pdf.cache_key_prefix({{"ttl", 3600}}), "PDFMinerLoader:{}_PDFPlumberLoader:{}_{'ttl': 3600}");
    PipelineLoader txt;
    txt.add_loader(std::make_shared<TXTLoader>());
    EXPECT_EQ(txt.cache_key_prefix({}),
              "TXTLoader:{'supported_prefix_mime_types': '[text/,application/json,application/typescript,"
              "application/javascript,application/x-ndjson]'}_{}");
    PipelineLoader sample;
    // logger is left out and the keys are sorted. Setting values become quoted strings, 150
    // turning into '150' and true into 'True', whereas options keep 3600 and None bare.
    sample.add_loader(std::make_shared<SampleLoader>(
        Value{{"logger", "x"}, {"page_dpi", 150}, {"fallback_to_image", true}}));
    EXPECT_EQ(sample.cache_key_prefix({{"ttl", nullptr}, {"original_source", "a.pdf"}}),
              "SampleLoader:{'fallback_to_image': 'True', 'page_dpi': '150'}_{'original_source': 'a.pdf', 'ttl': None}");
}

TEST(PipelineLoader, StableValueIdentifiers) {
    struct Case {
        const char* value;
        const char* identifier;
    } cases[] = {
        {R"({"b": 2, "a": [1, "x"]})", "{a:[1,x],b:2}"},
        {R"("1")", "1"},
        {"1", "1"},
        {"2.0", "2.0"},
        {"1e-05", "1e-05"},
        {"null", "None"},
        {R"({"__class__": "SampleOptions", "scale": 2.0, "mode": "fast", "_hidden": 1, "logger": "l"})",
         "SampleOptions(mode=fast,scale=2.0)"},
        {R"({"__class__": "function"})", "function"},
    };
    // Objects are written with sorted keys. Strings lose their quotes, so "1" and 1 share one
    // identifier, while 2.0 keeps its fraction. An object with __class__ takes the form of a call,
    // without logger and the underscore name, and is the bare class name when it has no further
    // field.
    for (const auto& c : cases)
        EXPECT_EQ(PipelineLoader::stable_value_identifier(Value::parse(c.value)), c.identifier) << c.value;
    SampleLoader loader(Value{{"_private", 1}, {"b", "it's"}});
    // At the top level of the settings the underscore name stays, unlike inside a __class__
    // object. A text with an apostrophe is put in double quotes.
    EXPECT_EQ(PipelineLoader::loader_identifier(loader), "{'_private': '1', 'b': \"it's\"}");
}

TEST(PipelineLoader, CachesResultsUnderTheirKey) {
    zt_test::TempDir dir;
    std::string path = dir.write("a.txt", "one\n");
    auto cache = std::make_shared<zanth_datastore::InMemoryHybridCache>();
    PipelineLoader pipeline(cache);
    auto step = std::make_shared<StepLoader>("a");
    pipeline.add_loader(step);
    LogCapture logs;
    EXPECT_EQ(pipeline.load(path, {{"ttl", 60}}), Value::array({"a"}));
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Cache key prefix: StepLoader:{}_{'ttl': 60}"));
    EXPECT_TRUE(logs.contains(LogLevel::info, "Storing cache for " + path + " with cache key: "));
    EXPECT_EQ(pipeline.load(path, {{"ttl", 60}}), Value::array({"a"}));
    EXPECT_EQ(step->calls, 1);
    EXPECT_TRUE(logs.contains(LogLevel::info, "Cache found for " + path + " with cache key: "));
    // Another ttl is another key.
    pipeline.load(path, {{"ttl", 61}});
    EXPECT_EQ(step->calls, 2);
    // A changed file is never served its former result.
    dir.write("a.txt", "one\ntwo\n");
    // An entry for ttl 60 is already stored, so the prefix alone would find it. The third call
    // shows that the rest of the key changes with the file.
    pipeline.load(path, {{"ttl", 60}});
    EXPECT_EQ(step->calls, 3);
}

TEST(PipelineLoader, EmptyResultsAreNeverHits) {
    auto cache = std::make_shared<zanth_datastore::InMemoryHybridCache>();
    PipelineLoader empty(cache);
    EXPECT_EQ(empty.load("s"), Value::array());
    // The empty result is written to the cache; what must not happen is that such an entry counts
    // as a hit. A loader that gave nothing is therefore asked again on the next load.
    EXPECT_EQ(cache->size(), 1u);
    auto none = std::make_shared<StepLoader>("none");
    PipelineLoader pipeline(cache);
    pipeline.add_loader(none);
    pipeline.load("s");
    pipeline.load("s");
    EXPECT_EQ(none->calls, 2);
}

// A failing cache never fails the load: each failure is one line at info level, none at
// warning. A key that cannot be made is no cache failure: it ends the call before any loader.
TEST(PipelineLoader, CacheFailuresAreLoggedAtInfo) {
    PipelineLoader pipeline(std::make_shared<FailingCache>());
    pipeline.add_loader(std::make_shared<StepLoader>("a"));
    LogCapture logs;
    EXPECT_EQ(pipeline.load("s"), Value::array({"a"}));
    for (const char* line : {"Failed to retrieve cache for s with cache key: ", "Failed to store cache for s with cache key: "}) {
        EXPECT_TRUE(logs.contains(LogLevel::info, line)) << line;
        EXPECT_TRUE(logs.contains(LogLevel::info, std::string(line) + "StepLoader:{}_{}:")) << line;
        EXPECT_FALSE(logs.contains(LogLevel::warning, line)) << line;
    }
    EXPECT_TRUE(logs.contains(LogLevel::info, " due to down"));

    class UnkeyedLoader : public StepLoader {
    public:
        UnkeyedLoader() : StepLoader("u") {}
        // Settings are read while the key is built, so this throw makes a key that cannot be made.
        Value settings() const override { throw RuntimeError("no settings"); }
    };
    PipelineLoader unkeyed(std::make_shared<zanth_datastore::InMemoryHybridCache>());
    auto never = std::make_shared<UnkeyedLoader>();
    unkeyed.add_loader(never);
    EXPECT_THROW(unkeyed.load("s"), RuntimeError);
    EXPECT_EQ(never->calls, 0);
    // Inside a running event loop the cache cannot run: the load goes on without it.
    auto cache = std::make_shared<zanth_datastore::InMemoryHybridCache>();
    PipelineLoader looped(cache);
    auto step = std::make_shared<StepLoader>("a");
    looped.add_loader(step);
    // The scope lasts to the end of the test, so the load below runs inside the loop. The size of
    // 0 shows that nothing was stored either.
    utils::EventLoopScope loop;
    EXPECT_EQ(looped.load("s"), Value::array({"a"}));
    EXPECT_EQ(cache->size(), 0u);
}

// Two different callables must never share a stored result: an object option without a declared
// identity bypasses the cache; one with an identity is keyed by it.
TEST(PipelineLoader, ObjectOptionsUseTheCacheOnlyWithAStableIdentity) {
    // The member function is enough for a type to be keyed; it is found on a plain object and
    // through a shared_ptr alike.
    struct Named {
        std::string name;
        std::string stable_identity() const { return "Named(" + name + ")"; }
    };
    auto cache = std::make_shared<zanth_datastore::InMemoryHybridCache>();
    PipelineLoader pipeline(cache);
    auto step = std::make_shared<StepLoader>("a");
    pipeline.add_loader(step);
    LogCapture logs;

    Kwargs anonymous;
    // A std::function has no stable_identity member and no identity is passed as a third argument,
    // so both loads below run the loader.
    anonymous.set_object("merge_element_with_duplicates", std::function<int()>([] { return 1; }));
    pipeline.load("s", anonymous);
    pipeline.load("s", anonymous);
    EXPECT_EQ(step->calls, 2);
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Keyword option 'merge_element_with_duplicates' is an object without a "
                                               "stable identity; loading s without the cache"));

    Kwargs first, second, explicit_identity;
    first.set_object("combine", Named{"first"});
    second.set_object("combine", std::make_shared<Named>(Named{"second"}));
    explicit_identity.set_object("combine", std::function<int()>([] { return 2; }), "combine_v2");
    EXPECT_EQ(pipeline.cache_key_prefix(first), "StepLoader:{}_{'combine': Named(first)}");
    EXPECT_EQ(pipeline.cache_key_prefix(second), "StepLoader:{}_{'combine': Named(second)}");
    EXPECT_EQ(pipeline.cache_key_prefix(explicit_identity), "StepLoader:{}_{'combine': combine_v2}");
    // Two different callables under this option would both read <object> and so share a prefix,
    // which is why load has to skip the cache for them.
    EXPECT_EQ(pipeline.cache_key_prefix(anonymous), "StepLoader:{}_{'merge_element_with_duplicates': <object>}");
    // The two earlier calls plus three misses make 5, and each of the three identities leaves one
    // entry.
    for (const Kwargs* kwargs : {&first, &second, &explicit_identity, &first}) pipeline.load("s", *kwargs);
    EXPECT_EQ(step->calls, 5);  // the second load with `first` is a hit
    EXPECT_EQ(cache->size(), 3u);
}

TEST(PipelineLoader, WithoutACacheNothingIsLogged) {
    PipelineLoader pipeline;
    pipeline.add_loader(std::make_shared<StepLoader>("a"));
    LogCapture logs;
    pipeline.load("s");
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace zanth_tessel::loader
