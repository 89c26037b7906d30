// Versions of a file in a vector store: a writer stopped part-way, two writers of one file id, and
// the listing order of a run beside chunk-level writes.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/chroma_server.hpp"
#include "common/local_http_server.hpp"
#include "indexer_test_support.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/data_store.hpp"
#include "support/process.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

using namespace indexer_test;

namespace {

// Thrown past every handler of the indexer: the writer stops there as a killed process would,
// with nothing after that point run.
struct WriterStopped {};

// A writer's embedder that stops the writer on a text holding "STOP", is cancelled on "CANCEL",
// or holds a text holding "PAUSE" until the test lets it go.
struct RunGate {
    std::promise<void> reached;
    std::promise<void> go;
    std::shared_future<void> released{go.get_future().share()};
};

class GatedInvoker : public zanth_inference::LocalEMInvoker {
public:
    GatedInvoker(const Kwargs& kwargs, std::shared_ptr<RunGate> gate) : LocalEMInvoker(kwargs), gate_(std::move(gate)) {}
    std::vector<zanth_inference::Embedding> embed(const std::vector<std::string>& texts) override {
        for (const auto& t : texts) {
            if (t.find("STOP") != std::string::npos) throw WriterStopped{};
            if (t.find("CANCEL") != std::string::npos) throw zanth_tessel::CancelledError("cancelled");
            if (t.find("PAUSE") != std::string::npos && gate_) {
                gate_->reached.set_value();
                gate_->released.wait();
            }
        }
        return LocalEMInvoker::embed(texts);
    }

private:
    std::shared_ptr<RunGate> gate_;
};

std::shared_ptr<const vec::EMInvokerMap> gated_providers(std::shared_ptr<RunGate> gate) {
    auto map = std::make_shared<vec::EMInvokerMap>(*test_providers());
    (*map)["gated"] = zanth_inference::EMInvokerClass{
        "GatedInvoker", zanth_inference::LocalEMInvoker::parameters(),
        [gate](const Kwargs& k) { return std::make_shared<GatedInvoker>(k, gate); }};
    return map;
}

// `count` chunks of `file_id` whose texts begin with `version`; `mark` goes into chunk `at`.
Value run_version(const std::string& file_id, const std::string& version, int count, int at = -1,
                  const std::string& mark = "") {
    Value out = Value::array();
    for (int i = 0; i < count; ++i)
        out.push_back(chunk(file_id, i, version + " chunk " + std::to_string(i) + (i == at ? " " + mark : "")));
    return out;
}

class IndexerRuns : public ::testing::Test {
protected:
    static std::string url() { return zt_test::shared_chroma().url(); }
    Kwargs opts(const std::string& collection, const std::string& provider = "gated") {
        return with(options("chroma", {{"collection_name", collection}, {"url", url()}}, provider), "batch_size", 2);
    }
    // Every text the listing of the file shows, in order.
    std::vector<std::string> texts(const std::string& file_id, const Kwargs& o, int size = 100) {
        std::vector<std::string> out;
        Value listing = indexer_.get_file_chunks(file_id, 0, size, o);
        for (const auto& c : listing["chunks"]) out.push_back(c["text"]);
        return out;
    }
    // The file's texts (sorted) as a plain client reads its current version: the README's recipe,
    // examples/current_versions.py, run on the collection.
    static std::vector<std::string> recipe_texts(const std::string& collection, const std::string& file_id) {
        zanth_tessel::ProcessOptions options;
        options.argv = {"python3", std::string(ZT_SOURCE_DIR) + "/examples/current_versions.py", url(), collection, file_id};
        options.timeout = std::chrono::seconds(120);  // only a hang reaches it
        zanth_tessel::Process recipe(std::move(options));
        const auto& done = recipe.wait();
        EXPECT_TRUE(done.ok()) << done.stderr_text;
        std::vector<std::string> out;
        if (!done.ok()) return out;
        Value files = Value::parse(done.stdout_text)["files"];
        if (files.contains(file_id))
            for (const auto& t : files[file_id]["texts"]) out.push_back(t);
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> texts) {
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    static std::vector<std::string> texts_of(const Value& elements) {
        std::vector<std::string> out;
        for (const auto& e : elements) out.push_back(e["text"]);
        return out;
    }
    // Every chunk record the collection holds for the file, of any run (heads and removal records,
    // which are heads, left out).
    static long stored(const std::string& collection, const std::string& file_id) {
        namespace F = zanth_datastore::F;
        zanth_datastore::ChromaDataStore store(Kwargs{{"collection_name", collection}, {"url", url()}});
        return store.get_size(
            F::and_(F::eq("metadata.file_id", file_id), F::not_in("metadata.zt_kind", {"head"})));
    }

    std::shared_ptr<RunGate> gate_ = std::make_shared<RunGate>();
    vec::VectorDBIndexer indexer_{nullptr, gated_providers(gate_)};
};

TEST_F(IndexerRuns, AWriterStoppedPartWayLeavesTheEarlierVersionWhole) {
    struct Case {
        const char* collection;
        int stops_at;  // the chunk whose batch stops the writer (batches of 2)
    } cases[] = {{"stopped-first-batch", 0}, {"stopped-middle-batch", 4}, {"stopped-last-batch", 7}};
    for (const auto& c : cases) {
        auto o = opts(c.collection);
        Value old_version = run_version("doc", "old", 5);
        ASSERT_TRUE(indexer_.index_file_chunks(old_version, "doc", o)["success"].get<bool>());
        EXPECT_THROW(indexer_.index_file_chunks(run_version("doc", "new", 8, c.stops_at, "STOP"), "doc", o), WriterStopped);
        EXPECT_EQ(texts("doc", o), texts_of(old_version)) << c.collection;
        EXPECT_EQ(recipe_texts(c.collection, "doc"), sorted(texts_of(old_version))) << c.collection;
        EXPECT_EQ(indexer_.get_file_chunks("doc", 0, 2, o)["pagination"]["total_chunks"], 5);
        EXPECT_EQ(indexer_.get_chunk(old_version[1]["metadata"]["chunk_id"], "doc", o)["text"], "old chunk 1");

        // The next run replaces both the earlier version and what the stopped one left.
        Value new_version = run_version("doc", "new", 8);
        ASSERT_TRUE(indexer_.index_file_chunks(new_version, "doc", o)["success"].get<bool>());
        EXPECT_EQ(texts("doc", o), texts_of(new_version)) << c.collection;
        EXPECT_EQ(stored(c.collection, "doc"), 8) << c.collection;
    }
}

TEST_F(IndexerRuns, AFailedRunIsRemovedAndTheEarlierVersionStays) {
    auto o = opts("failed-run", "failing");
    Value old_version = run_version("f", "old", 3);
    ASSERT_TRUE(indexer_.index_file_chunks(old_version, "f", o)["success"].get<bool>());
    Value r = indexer_.index_file_chunks(run_version("f", "new", 6, 4, "FAIL"), "f", o);
    EXPECT_EQ(r, Value::parse(R"({"success": false, "error_message": "embedding service failed", "total": 0})"));
    EXPECT_EQ(texts("f", o), texts_of(old_version));
    EXPECT_EQ(stored("failed-run", "f"), 3);
}

TEST_F(IndexerRuns, ABatchChromaAppliedWhoseReplyWasLostGoesWithTheFailedRun) {
    zt_test::HoldingProxy proxy("127.0.0.1", zt_test::shared_chroma().port());
    auto o = with(options("chroma", {{"collection_name", "lost-reply"}, {"url", proxy.url()}}), "batch_size", 2);
    Value old_version = run_version("doc", "old", 3);
    ASSERT_TRUE(indexer_.index_file_chunks(old_version, "doc", o)["success"].get<bool>());
    proxy.drop_reply("upsert", 1000);  // every batch lands; no reply comes back
    EXPECT_FALSE(indexer_.index_file_chunks(run_version("doc", "new", 6), "doc", o)["success"].get<bool>());
    EXPECT_GE(proxy.seen("upsert"), 2);
    EXPECT_EQ(stored("lost-reply", "doc"), 3);
    EXPECT_EQ(texts("doc", o), texts_of(old_version));
}

// A request the client gave up on (its time-out, short here) that the server applies later: the
// proxy holds it until the test lets it go on.
class LateWrites : public IndexerRuns {
protected:
    Kwargs late(const std::string& collection, const zt_test::HoldingProxy& proxy, double timeout = 0.5) {
        Kwargs o = options("chroma", {{"collection_name", collection}, {"url", proxy.url()}, {"timeout", timeout}});
        return with(with(o, "batch_size", 100), "max_retries", 1);
    }
    Kwargs direct(const std::string& collection) {
        return with(options("chroma", {{"collection_name", collection}, {"url", url()}}), "batch_size", 100);
    }
    static long removal_records(const std::string& collection, const std::string& file_id) {
        namespace F = zanth_datastore::F;
        zanth_datastore::ChromaDataStore store(Kwargs{{"collection_name", collection}, {"url", url()}});
        return store.get_size(F::and_(F::eq("metadata.file_id", file_id), F::eq("metadata.zt_fence", "removed")));
    }
    zt_test::HoldingProxy proxy_{"127.0.0.1", zt_test::shared_chroma().port()};
};

TEST_F(LateWrites, AFailedDeleteThatLandsLaterTakesNothingWrittenSince) {
    ASSERT_TRUE(indexer_.index_file_chunks(run_version("doc", "old", 4), "doc", direct("late-delete"))["success"].get<bool>());
    proxy_.hold("/delete", 1);
    EXPECT_FALSE(indexer_.delete_file_chunks("doc", late("late-delete", proxy_))["success"].get<bool>());
    Value next = run_version("doc", "new", 3);
    ASSERT_TRUE(indexer_.index_file_chunks(next, "doc", direct("late-delete"))["success"].get<bool>());
    proxy_.release();
    ASSERT_TRUE(proxy_.wait_forwarded("/delete", 1));
    EXPECT_EQ(texts("doc", direct("late-delete")), texts_of(next));
    EXPECT_EQ(stored("late-delete", "doc"), 3);
}

TEST_F(LateWrites, AFailedRunWhoseOnlyWriteLandsLaterIsNeverRead) {
    // One batch: the run's only write is its mark, all of the run at once.
    Value old_version = run_version("doc", "old", 4);
    ASSERT_TRUE(indexer_.index_file_chunks(old_version, "doc", direct("late-mark"))["success"].get<bool>());
    proxy_.hold("/upsert", 1);
    EXPECT_FALSE(indexer_.index_file_chunks(run_version("doc", "new", 3), "doc", late("late-mark", proxy_))["success"].get<bool>());
    EXPECT_EQ(removal_records("late-mark", "doc"), 1);
    proxy_.release();
    ASSERT_TRUE(proxy_.wait_forwarded("/upsert", 2));  // the removal record and the held mark
    EXPECT_EQ(stored("late-mark", "doc"), 4 + 3);
    EXPECT_EQ(texts("doc", direct("late-mark")), texts_of(old_version));
    EXPECT_EQ(recipe_texts("late-mark", "doc"), sorted(texts_of(old_version)));
    EXPECT_EQ(indexer_.get_chunk(old_version[1]["metadata"]["chunk_id"], "doc", direct("late-mark"))["text"], "old chunk 1");
    // A delete of the file keeps the removal record; the next run takes it and the late records.
    Value next = run_version("doc", "next", 2);
    ASSERT_TRUE(indexer_.index_file_chunks(next, "doc", direct("late-mark"))["success"].get<bool>());
    EXPECT_EQ(texts("doc", direct("late-mark")), texts_of(next));
    EXPECT_EQ(stored("late-mark", "doc"), 2);
    EXPECT_EQ(removal_records("late-mark", "doc"), 0);
}

TEST_F(LateWrites, AnAbandonFencesARunWhoseWriteIsOut) {
    Value old_version = run_version("doc", "old", 4);
    ASSERT_TRUE(indexer_.index_file_chunks(old_version, "doc", direct("late-abandon"))["success"].get<bool>());
    proxy_.hold("/upsert", 1);
    auto writer = std::async(std::launch::async, [&] {
        return indexer_.index_file_chunks(run_version("doc", "new", 3), "doc", late("late-abandon", proxy_, 60));
    });
    // The bound only ends a test whose writer never gets its write out.
    for (int i = 0; i < 6000 && proxy_.seen("/upsert") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(proxy_.seen("/upsert"), 1);
    // The removal record goes apart from the write held, which may land after the process ended.
    auto abandoned = indexer_.abandon_runs(std::chrono::milliseconds(2000));
    EXPECT_EQ(abandoned.error, "the run did not stop in time");
    EXPECT_EQ(removal_records("late-abandon", "doc"), 1);
    proxy_.release();
    EXPECT_THROW(writer.get(), zanth_tessel::CancelledError);
    EXPECT_EQ(texts("doc", direct("late-abandon")), texts_of(old_version));
    EXPECT_EQ(recipe_texts("late-abandon", "doc"), sorted(texts_of(old_version)));
}

TEST_F(IndexerRuns, TwoWritersOfOneFileLeaveTheLaterStartedVersionWhole) {
    // The writer started first pauses in its second batch; the second writer runs whole meanwhile
    // (it started later, so it wins), then the first finishes.
    auto o = opts("two-writers");
    Value first = run_version("doc", "first", 6, 2, "PAUSE");
    Value second = run_version("doc", "second", 4);
    zanth_core::LogCapture logs;
    auto writer = std::async(std::launch::async, [&] { return indexer_.index_file_chunks(first, "doc", o); });
    gate_->reached.get_future().wait();
    EXPECT_TRUE(indexer_.index_file_chunks(second, "doc", o)["success"].get<bool>());
    EXPECT_EQ(texts("doc", o), texts_of(second));
    gate_->go.set_value();
    // The first writer's chunks are not the file's version: it says so instead of success.
    EXPECT_EQ(writer.get(), Value({{"success", false},
                                   {"error_message", "file_id 'doc' was indexed again by a later run while this one "
                                                     "wrote; the later version is kept"},
                                   {"total", 0}}));
    EXPECT_EQ(texts("doc", o), texts_of(second));
    EXPECT_EQ(stored("two-writers", "doc"), 4);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "file_id 'doc' was indexed again by a later run"));
}

TEST_F(IndexerRuns, PagesFollowTheListingOrderAndChunkLevelWritesJoinTheRun) {
    auto o = opts("order", "local");
    // Numeric orders first, then the others by the position their chunk id ends with.
    Value elements = Value::array({chunk("o", 7, "seven"), chunk("o", 3, "three", {{"order", 2.5}}),
                                   chunk("o", 1, "one"), chunk("o", 9, "nine", {{"order", -1}})});
    ASSERT_TRUE(indexer_.index_file_chunks(elements, "o", o)["success"].get<bool>());
    const std::vector<std::string> expected = {"nine", "three", "one", "seven"};
    EXPECT_EQ(texts("o", o), expected);
    std::vector<std::string> paged;
    for (int page = 0; page < 3; ++page) {
        Value listing = indexer_.get_file_chunks("o", page, 3, o);
        for (const auto& c : listing["chunks"]) paged.push_back(c["text"]);
    }
    EXPECT_EQ(paged, expected);
    Value first = indexer_.get_file_chunks("o", 0, 3, o);
    EXPECT_EQ(first["pagination"]["total_chunks"], 4);
    EXPECT_EQ(first["chunks"][0]["metadata"], elements[3]["metadata"]);  // no bookkeeping keys read back

    // A chunk written alone replaces its run record in the listing; a new one joins it.
    ASSERT_TRUE(indexer_.index_chunk(chunk("o", 1, "one again"), o)["success"].get<bool>());
    ASSERT_TRUE(indexer_.index_chunk(chunk("o", 8, "eight"), o)["success"].get<bool>());
    EXPECT_EQ(texts("o", o), (std::vector<std::string>{"nine", "three", "one again", "seven", "eight"}));
    EXPECT_EQ(indexer_.get_chunk(chunk("o", 1)["metadata"]["chunk_id"], "o", o)["text"], "one again");
    ASSERT_TRUE(indexer_.update_chunk(chunk("o", 7, "seven updated"), o)["success"].get<bool>());
    EXPECT_EQ(texts("o", o), (std::vector<std::string>{"nine", "three", "one again", "seven updated", "eight"}));
    EXPECT_EQ(recipe_texts("order", "o"), sorted({"nine", "three", "one again", "seven updated", "eight"}));

    // The next run of the file takes the chunk-level records with it.
    ASSERT_TRUE(indexer_.index_file_chunks(Value::array({chunk("o", 1, "only")}), "o", o)["success"].get<bool>());
    EXPECT_EQ(texts("o", o), std::vector<std::string>{"only"});
    EXPECT_EQ(stored("order", "o"), 1);
}

TEST_F(IndexerRuns, CancellationPassesThroughEveryWrite) {
    auto o = opts("cancel");
    Value cancelled = Value::array({chunk("c", 1, "CANCEL")});
    EXPECT_THROW(indexer_.index_file_chunks(cancelled, "c", o), zanth_tessel::CancelledError);
    EXPECT_THROW(indexer_.index_chunks(cancelled, o), zanth_tessel::CancelledError);
    EXPECT_THROW(indexer_.index_chunk(cancelled[0], o), zanth_tessel::CancelledError);
    ASSERT_TRUE(indexer_.index_chunk(chunk("c", 1, "plain"), o)["success"].get<bool>());
    EXPECT_THROW(indexer_.update_chunk(cancelled[0], o), zanth_tessel::CancelledError);
}

}  // namespace
