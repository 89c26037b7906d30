// The run protocol of index_file_chunks against a store in memory that filters as Chroma does:
// other writers, chunk-level writes, readers and stops put between the calls of one run, clocks
// set wrong, records of the previous layouts, and the run an ending process takes back.
#include <gtest/gtest.h>

#include "indexer_test_support.hpp"
#include "memory_store.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace interleavings_test {

using indexer_test::chunk;
using memory_store::Backend;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace vec = zanth_tessel::indexer::vector;

constexpr long long kHour = 3600LL * 1000 * 1000;
constexpr long long kYear = 365 * 24 * kHour;

// Thrown from the store: the writer stops there as a killed process would.
struct Killed {};

class ClockedIndexer : public vec::VectorDBIndexer {
public:
    ClockedIndexer(std::shared_ptr<Backend> backend, long long offset)
        : VectorDBIndexer(memory_store::engines(std::move(backend)), indexer_test::test_providers()), offset_(offset) {}

protected:
    long long run_clock() const override { return VectorDBIndexer::run_clock() + offset_; }
    // An abandon's writes go on the caller's thread: the store in memory is one thread's.
    void run_apart(std::function<void()> job) override { job(); }

private:
    long long offset_;
};

Value version_of(const std::string& tag, int count, int first = 0) {
    Value out = Value::array();
    for (int i = first; i < first + count; ++i) out.push_back(chunk("f", i, tag + " " + std::to_string(i)));
    return out;
}

std::vector<std::string> texts_in(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["text"]);
    return out;
}

// Runs `action` before the `nth` call named `call` (counted from 1), once.
std::function<void(const std::string&)> at(std::string call, int nth, std::function<void()> action) {
    auto seen = std::make_shared<int>(0);
    return [=](const std::string& c) {
        if (c == call && ++*seen == nth) action();
    };
}

class RunInterleavings : public ::testing::Test {
protected:
    Kwargs opts() const {
        return indexer_test::with(indexer_test::options("memory", {{"name", "m"}}), "batch_size", 2);
    }
    std::vector<std::string> listed(vec::VectorDBIndexer& indexer) {
        return texts_in(indexer.get_file_chunks("f", 0, 100, opts())["chunks"]);
    }
    bool ok(const Value& reply) { return reply["success"].get<bool>(); }
    std::string chunk_id(int position) const { return chunk("f", position)["metadata"]["chunk_id"]; }
    // Plain records of the layout before runs, under their bare chunk ids.
    void store_bare(const Value& elements) {
        for (const auto& e : elements)
            backend_->records.push_back({e["metadata"]["chunk_id"], e["text"], e["metadata"]});
    }
    // A complete run of the layout before head records: the mark on its record at position 0.
    void store_marked_run(const Value& elements, const std::string& run_id, long long stamp) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            Value metadata = elements[i]["metadata"];
            metadata.update(Value{{"zt_kind", "run"}, {"zt_run", stamp}, {"zt_run_id", run_id},
                                  {"zt_position", i}, {"zt_run_size", elements.size()}});
            if (i == 0) metadata["zt_complete"] = true;
            backend_->records.push_back({std::string(elements[i]["metadata"]["chunk_id"]) + "@" + run_id,
                                         elements[i]["text"], metadata});
        }
    }

    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
    ClockedIndexer writer_{backend_, 0};
    ClockedIndexer other_{backend_, 0};
};

// The run under test (A) writes "new" over an "old" version while another writer, a chunk-level
// write or a stop comes between two of its store calls. A's calls: retrieve (heads at the start),
// create x3 (5 chunks in batches of 2: the head, not complete, with the first; the head complete
// with the last, which is the mark), retrieve (the file's records after the mark), then remove of
// the older runs.
TEST_F(RunInterleavings, AVersionIsWholeWhateverComesBetweenTheCallsOfARun) {
    struct Case {
        const char* name;
        long long old_clock, a_clock, b_clock;  // offsets of the writers' clocks
        const char* call;
        int nth;
        int act;  // 0 nothing, 1 B writes "later" whole, 2 B then a chunk-level write, 3 A is killed,
                  // 4 the call is applied and its reply lost
        bool a_succeeds;
        std::vector<std::string> listed;
    };
    const std::vector<std::string> old_v = {"old 0", "old 1", "old 2"},
                                   new_v = {"new 0", "new 1", "new 2", "new 3", "new 4"},
                                   later_v = {"later 0", "later 1"};
    auto with_x = later_v;
    with_x.push_back("X");
    const Case cases[] = {
        {"old version stamped a year ahead", kYear, 0, 0, "", 0, 0, true, new_v},
        {"old version stamped an hour behind", -kHour, 0, 0, "", 0, 0, true, new_v},
        {"this clock an hour behind, no other writer", 0, -kHour, 0, "", 0, 0, true, new_v},
        {"this clock a year ahead, no other writer", 0, kYear, 0, "", 0, 0, true, new_v},
        {"B starts and completes while A writes", 0, 0, 0, "create", 2, 1, false, later_v},
        {"B, its clock an hour behind, starts and completes while A writes", 0, 0, -kHour, "create", 2, 1, false, later_v},
        {"B completes, then a chunk-level write, right before A's mark", 0, 0, 0, "create", 3, 2, false, with_x},
        {"B completes, then a chunk-level write, after A's mark", 0, 0, 0, "retrieve", 2, 2, false, with_x},
        {"A killed before its first batch", 0, 0, 0, "create", 1, 3, false, old_v},
        {"A killed between batches", 0, 0, 0, "create", 2, 3, false, old_v},
        {"A killed right before its mark", 0, 0, 0, "create", 3, 3, false, old_v},
        {"A's mark applied, its reply lost", 0, 0, 0, "create", 3, 4, false, old_v},
        {"A killed right after its mark", 0, 0, 0, "retrieve", 2, 3, false, new_v},
        {"A killed before its delete of the older run", 0, 0, 0, "remove", 1, 3, false, new_v},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend_ = std::make_shared<Backend>();
        ClockedIndexer old_writer(backend_, c.old_clock), a(backend_, c.a_clock), b(backend_, c.b_clock);
        ASSERT_TRUE(ok(old_writer.index_file_chunks(version_of("old", 3), "f", opts())));
        if (c.act == 4) backend_->lose_reply_of_create = backend_->creates + c.nth;
        Value b_reply;
        backend_->before = at(c.call, c.nth, [&] {
            if (c.act == 3) throw Killed{};
            if (c.act == 4) return;
            b_reply = b.index_file_chunks(version_of("later", 2), "f", opts());
            if (c.act == 2) {
                ASSERT_TRUE(ok(b.index_chunk(chunk("f", 9, "X"), opts())));
            }
        });
        Value reply;
        if (c.act == 3) EXPECT_THROW(a.index_file_chunks(version_of("new", 5), "f", opts()), Killed);
        else reply = a.index_file_chunks(version_of("new", 5), "f", opts());
        backend_->before = nullptr;
        if (c.act != 3) {
            EXPECT_EQ(ok(reply), c.a_succeeds) << reply.dump();
        }
        if (!b_reply.is_null()) {
            EXPECT_TRUE(ok(b_reply)) << b_reply.dump();  // and its version is the one read
        }
        EXPECT_EQ(listed(a), c.listed);
        Value listing = a.get_file_chunks("f", 0, 100, opts());
        EXPECT_EQ(listing["pagination"]["total_chunks"], c.listed.size());
        EXPECT_EQ(a.get_chunk(chunk_id(1), "f", opts())["text"], c.listed[1]);
        if (c.act != 3 || c.listed == new_v) {
            // What a plain query of the store sees: the version's chunks and its heads (one, and
            // the one of its first batch when it had several), no more (but for the earlier
            // version a run killed after its mark could not delete).
            // A run whose write went unanswered leaves its removal record.
            long heads = (c.listed.size() > 2 && c.listed != with_x ? 2 : 1) + (c.act == 4 ? 1 : 0);
            EXPECT_EQ(backend_->count_file("f"), static_cast<long>(c.listed.size()) + heads + (c.act == 3 ? 3 + 2 : 0));
        }
    }
}

TEST_F(RunInterleavings, AFileOfThePreviousLayoutsIsReadAndReplacedWhole) {
    // Plain records under bare chunk ids, re-indexed by a run killed right after its mark.
    store_bare(version_of("bare", 3));
    EXPECT_EQ(listed(writer_), (std::vector<std::string>{"bare 0", "bare 1", "bare 2"}));
    backend_->before = at("remove", 1, [] { throw Killed{}; });
    EXPECT_THROW(writer_.index_file_chunks(version_of("new", 2), "f", opts()), Killed);
    backend_->before = nullptr;
    EXPECT_EQ(listed(writer_), (std::vector<std::string>{"new 0", "new 1"}));
    EXPECT_EQ(writer_.get_chunk(chunk_id(1), "f", opts())["text"], "new 1");
    EXPECT_TRUE(writer_.get_chunk(chunk_id(2), "f", opts()).is_null());

    // A run marked on its first record, with a chunk-level write beside it.
    backend_ = std::make_shared<Backend>();
    ClockedIndexer indexer(backend_, 0);
    store_marked_run(version_of("marked", 3), "0000000000000001-00000000", 1);
    store_bare(Value::array({chunk("f", 1, "edited")}));
    EXPECT_EQ(listed(indexer), (std::vector<std::string>{"marked 0", "edited", "marked 2"}));
    EXPECT_EQ(indexer.get_chunk(chunk_id(1), "f", opts())["text"], "edited");
    Value reply = indexer.index_file_chunks(version_of("new", 2), "f", opts());
    EXPECT_EQ(reply["replaced"], 4);
    EXPECT_EQ(listed(indexer), (std::vector<std::string>{"new 0", "new 1"}));
    EXPECT_EQ(backend_->count_file("f"), 3);

    // Heads written before `zt_head_of` (the version stamped a year ahead, a chunk-level write
    // beside it): read, and outranked by the next run, which found them among the file's records.
    backend_ = std::make_shared<Backend>();
    ClockedIndexer ahead(backend_, kYear), now(backend_, 0);
    ASSERT_TRUE(ok(ahead.index_file_chunks(version_of("earlier", 3), "f", opts())));
    ASSERT_TRUE(ok(ahead.index_chunk(chunk("f", 9, "X"), opts())));
    for (auto& record : backend_->records) record.metadata.erase("zt_head_of");
    EXPECT_EQ(listed(now), (std::vector<std::string>{"earlier 0", "earlier 1", "earlier 2", "X"}));
    EXPECT_EQ(now.get_chunk(chunk_id(9), "f", opts())["text"], "X");
    // delete_chunk finds such a run's heads by the run id and position 0, and notes the chunk
    // there: the run stays whole without it.
    ASSERT_TRUE(ok(now.delete_chunk(chunk_id(1), "f", opts())));
    EXPECT_EQ(listed(now), (std::vector<std::string>{"earlier 0", "earlier 2", "X"}));
    reply = now.index_file_chunks(version_of("new", 2), "f", opts());
    ASSERT_TRUE(ok(reply)) << reply.dump();
    EXPECT_EQ(reply["replaced"], 3);
    EXPECT_EQ(listed(now), (std::vector<std::string>{"new 0", "new 1"}));
    EXPECT_EQ(backend_->count_file("f"), 3);
}

TEST_F(RunInterleavings, DeletedChunksLeaveTheFileListedAndCounted) {
    ASSERT_TRUE(ok(writer_.index_file_chunks(version_of("v", 5), "f", opts())));
    for (int position : {0, 3}) ASSERT_TRUE(ok(writer_.delete_chunk(chunk_id(position), "f", opts())));
    const std::vector<std::string> left = {"v 1", "v 2", "v 4"};
    EXPECT_EQ(listed(writer_), left);
    std::vector<std::string> paged;
    for (int page = 0; page < 3; ++page) {
        Value listing = writer_.get_file_chunks("f", page, 2, opts());
        EXPECT_EQ(listing["pagination"]["total_chunks"], 3) << page;
        for (const auto& t : texts_in(listing["chunks"])) paged.push_back(t);
    }
    EXPECT_EQ(paged, left);
}

TEST_F(RunInterleavings, APageReadWhileANewerRunCompletesComesFromOneVersionAndNamesIt) {
    ASSERT_TRUE(ok(writer_.index_file_chunks(version_of("old", 3), "f", opts())));
    std::string old_version = writer_.get_file_chunks("f", 0, 1, opts())["version"];
    // The reader has taken the heads when the newer run completes; its page read finds the old
    // run gone. Reader's calls: retrieve (heads), count (chunk-level records), retrieve (page).
    for (int size : {100, 2}) {
        SCOPED_TRACE(size);
        backend_->before = at("retrieve", 2, [&] {
            ASSERT_TRUE(ok(other_.index_file_chunks(version_of("new " + std::to_string(size), 4), "f", opts())));
        });
        Value listing = writer_.get_file_chunks("f", 0, size, opts());
        backend_->before = nullptr;
        const std::string tag = "new " + std::to_string(size);
        std::vector<std::string> expected = {tag + " 0", tag + " 1", tag + " 2", tag + " 3"};
        expected.resize(std::min<std::size_t>(expected.size(), size));
        EXPECT_EQ(texts_in(listing["chunks"]), expected);
        EXPECT_EQ(listing["pagination"]["total_chunks"], 4);
        EXPECT_NE(listing["version"], old_version);
        EXPECT_EQ(listing["version"], writer_.get_file_chunks("f", 1, 2, opts())["version"]);
    }
    EXPECT_TRUE(writer_.get_file_chunks("none", 0, 2, opts())["version"].is_null());
}

TEST_F(RunInterleavings, AFailedRunIsRemovedByItsIdAndTheNextCountsWhatItRemoved) {
    ASSERT_TRUE(ok(writer_.index_file_chunks(version_of("old", 3), "f", opts())));
    // The second batch is applied, but its reply is lost.
    backend_->lose_reply_of_create = backend_->creates + 2;
    Value failed = writer_.index_file_chunks(version_of("new", 5), "f", opts());
    EXPECT_FALSE(ok(failed));
    EXPECT_EQ(backend_->count_file("f"), 3 + 2 + 1);  // and the failed run's removal record
    // A run killed part-way leaves records the next run removes, and counts.
    backend_->before = at("create", 3, [] { throw Killed{}; });
    EXPECT_THROW(writer_.index_file_chunks(version_of("new", 5), "f", opts()), Killed);
    backend_->before = nullptr;
    EXPECT_EQ(backend_->count_file("f"), 3 + 2 + 1 + 4 + 1);
    Value reply = writer_.index_file_chunks(version_of("next", 2), "f", opts());
    EXPECT_EQ(reply, Value({{"success", true}, {"error_message", ""}, {"total", 2}, {"replaced", 3 + 4}}));
    EXPECT_EQ(backend_->count_file("f"), 2 + 1);
}

TEST_F(RunInterleavings, AnUpdateDuringAReindexIsKeptByTheRun) {
    // The run started before the update: it keeps the update beside its own chunks, whichever
    // batch of it the update comes between.
    // The run's calls: retrieve (heads), create (first batch), create (mark), retrieve (its read
    // after the mark).
    for (auto [call, nth] : {std::pair{"create", 1}, {"create", 2}, {"retrieve", 2}}) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
        backend_ = std::make_shared<Backend>();
        ClockedIndexer indexer(backend_, 0), other(backend_, 0);
        ASSERT_TRUE(ok(indexer.index_file_chunks(version_of("old", 5), "f", opts())));
        Value updated;
        backend_->before = at(call, nth, [&] { updated = other.update_chunk(chunk("f", 1, "updated"), opts()); });
        ASSERT_TRUE(ok(indexer.index_file_chunks(version_of("new", 4), "f", opts())));
        backend_->before = nullptr;
        EXPECT_TRUE(ok(updated)) << updated.dump();
        EXPECT_EQ(listed(indexer), (std::vector<std::string>{"new 0", "updated", "new 2", "new 3"}));
        EXPECT_EQ(indexer.get_chunk(chunk_id(1), "f", opts())["text"], "updated");
    }
    // With no run under way, the update takes the run's record of the chunk: one record of it.
    backend_ = std::make_shared<Backend>();
    ClockedIndexer indexer(backend_, 0);
    ASSERT_TRUE(ok(indexer.index_file_chunks(version_of("v", 4), "f", opts())));
    const long before = backend_->count_file("f");
    ASSERT_TRUE(ok(indexer.update_chunk(chunk("f", 2, "two"), opts())));
    EXPECT_EQ(backend_->count_file("f"), before);
    EXPECT_EQ(listed(indexer), (std::vector<std::string>{"v 0", "v 1", "two", "v 3"}));
    EXPECT_FALSE(ok(indexer.update_chunk(chunk("f", 7, "none"), opts())));
}

TEST_F(RunInterleavings, AnAbandonedRunIsTakenBackAndNoRunStartsAfter) {
    ASSERT_TRUE(ok(writer_.index_file_chunks(version_of("old", 3), "f", opts())));
    // Abandoned while its second batch is being written: the batch still lands.
    backend_->before = at("create", 2, [&] { writer_.abandon_runs(std::chrono::milliseconds(0)); });
    EXPECT_THROW(writer_.index_file_chunks(version_of("new", 5), "f", opts()), zanth_tessel::CancelledError);
    backend_->before = nullptr;
    EXPECT_EQ(listed(writer_), (std::vector<std::string>{"old 0", "old 1", "old 2"}));
    EXPECT_EQ(backend_->count_file("f"), 3 + 2 + 1);  // and the run's removal record
    EXPECT_THROW(writer_.index_file_chunks(version_of("new", 5), "f", opts()), zanth_tessel::CancelledError);
    EXPECT_EQ(writer_.abandon_runs(std::chrono::milliseconds(0)).removed, 0u);
    EXPECT_EQ(backend_->count_file("f"), 3 + 2 + 1);

    // Abandoned while its mark (a file of one batch: its only write) is out: the store applies
    // it, and the run still goes.
    ClockedIndexer one_batch(backend_, 0);
    backend_->before = at("create", 1, [&] { one_batch.abandon_runs(std::chrono::milliseconds(0)); });
    EXPECT_THROW(one_batch.index_file_chunks(version_of("new", 2), "f", opts()), zanth_tessel::CancelledError);
    backend_->before = nullptr;
    EXPECT_EQ(listed(one_batch), (std::vector<std::string>{"old 0", "old 1", "old 2"}));
    EXPECT_EQ(backend_->count_file("f"), 3 + 2 + 2);

    // A run whose mark was answered is the file's version: it completes.
    ClockedIndexer indexer(backend_, 0);
    backend_->before = at("retrieve", 2, [&] { EXPECT_EQ(indexer.abandon_runs(std::chrono::milliseconds(0)).removed, 0u); });
    EXPECT_TRUE(ok(indexer.index_file_chunks(version_of("marked", 2), "f", opts())));
    backend_->before = nullptr;
    EXPECT_EQ(listed(indexer), (std::vector<std::string>{"marked 0", "marked 1"}));
    EXPECT_EQ(backend_->count_file("f"), 2 + 1);
}

}  // namespace interleavings_test
