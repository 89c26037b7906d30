/*
 * Runs the indexer against a Chroma server and judges the stored state through the indexer's own
 * reads: a test writes or deletes chunks, then lists the file or fetches a chunk by id. Most tests
 * share one server, so each works in a collection of its own, and a reused collection name would
 * let chunks of one test show up in another. Failures come from three sources: an embedding
 * provider that refuses certain texts, a port where nothing listens, and a proxy that holds
 * requests until they time out. Failed writes come back as a reply with success false, while some
 * bad arguments and failed reads throw.
 */
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/chroma_server.hpp"
#include "common/free_port.hpp"
#include "common/local_http_server.hpp"
#include "indexer_test_support.hpp"
#include "platform/zanth_core/logger_manager.hpp"

using namespace indexer_test;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

namespace {

class VectorDBIndexerChroma : public ::testing::Test {
protected:
    // The collection name is a required argument because the server outlives the single test. The
    // provider chooses the embedding side, and "failing" is the one used to make a write break.
    Kwargs opts(const std::string& collection, const std::string& provider = "local") {
        return options("chroma", {{"collection_name", collection}, {"url", zt_test::shared_chroma().url()}}, provider);
    }
    // Keeps the order of the listing, so a test can compare the sequence as well as the set of
    // ids.
    std::vector<std::string> ids_of(const Value& listing) {
        std::vector<std::string> out;
        for (const auto& c : listing["chunks"]) out.push_back(c["metadata"]["chunk_id"]);
        return out;
    }
    vec::VectorDBIndexer indexer_{nullptr, test_providers()};
};

TEST_F(VectorDBIndexerChroma, IndexingAFileAgainReplacesItsChunks) {
    auto o = opts("replace");
    Value first = indexer_.index_file_chunks(chunks("doc", 5), "doc", o);
    EXPECT_EQ(first, Value::parse(R"({"success": true, "error_message": "", "total": 5, "replaced": 0})"));
    indexer_.index_file_chunks(chunks("other", 2), "other", o);
    // The third argument is the number of the first chunk, so this file now has chunks 10, 11 and
    // 12 in place of 1 to 5. None of the ids overlap, so the old chunks have to be deleted and
    // cannot just be overwritten. The reply counts 3 written and 5 replaced.
    Value second = indexer_.index_file_chunks(chunks("doc", 3, 10), "doc", o);
    EXPECT_EQ(second["total"], 3);
    EXPECT_EQ(second["replaced"], 5);
    Value listing = indexer_.get_file_chunks("doc", 0, 20, o);
    EXPECT_EQ(ids_of(listing), (std::vector<std::string>{"doc-StructuredElementChunker-1800-360-10",
                                                         "doc-StructuredElementChunker-1800-360-11",
                                                         "doc-StructuredElementChunker-1800-360-12"}));
    // Replacing the chunks of "doc" must leave the other file in the same collection untouched.
    EXPECT_EQ(indexer_.get_file_chunks("other", 0, 20, o)["pagination"]["total_chunks"], 2);
    // An empty list is valid input and empties the file: the call succeeds and the listing drops
    // to zero.
    EXPECT_TRUE(indexer_.index_file_chunks(Value::array(), "doc", o)["success"].get<bool>());
    EXPECT_EQ(indexer_.get_file_chunks("doc", 0, 20, o)["pagination"]["total_chunks"], 0);
}

TEST_F(VectorDBIndexerChroma, ListsPagesInChunkOrderWithoutAnOrderKey) {
    auto o = opts("paging");
    Value all = chunks("big", 45);
    Value shuffled = Value::array();
    // The chunks go in from number 45 down to 1, so a listing that merely followed the order of
    // writing would come out backwards.
    for (int i = 44; i >= 0; --i) shuffled.push_back(all[i]);
    ASSERT_TRUE(indexer_.index_file_chunks(shuffled, "big", with(o, "batch_size", 10))["success"].get<bool>());
    struct Case {
        int page;
        std::size_t count;
        bool has_next, has_previous;
    } cases[] = {{0, 20, true, false}, {1, 20, true, true}, {2, 5, false, true}, {3, 0, false, true}};
    for (const auto& c : cases) {
        Value listing = indexer_.get_file_chunks("big", c.page, 20, o);
        EXPECT_EQ(listing["chunks"].size(), c.count) << c.page;
        EXPECT_EQ(listing["pagination"], Value({{"page", c.page},
                                                {"size", 20},
                                                {"total_chunks", 45},
                                                {"total_pages", 3},
                                                {"has_next", c.has_next},
                                                {"has_previous", c.has_previous}}))
            << c.page;
    }
    auto first = ids_of(indexer_.get_file_chunks("big", 0, 20, o));
    EXPECT_EQ(first.front(), "big-StructuredElementChunker-1800-360-1");
    // The number at the end of the id is ordered as a number. Sorted as text, chunk 10 would come
    // straight after chunk 1 instead of in tenth place.
    EXPECT_EQ(first[9], "big-StructuredElementChunker-1800-360-10");
    // A file with no chunks has zero pages, yet page 1 still reports a previous page, so that flag
    // does not depend on there being chunks to go back to.
    Value none = indexer_.get_file_chunks("nothing", 1, 20, o);
    EXPECT_EQ(none["pagination"]["total_pages"], 0);
    EXPECT_EQ(none["pagination"]["has_previous"], true);
    // Page -1 and size 0 are both out of range, and the call throws instead of returning an empty
    // listing.
    EXPECT_THROW(indexer_.get_file_chunks("big", -1, 0), zanth_tessel::ValueError);
}

TEST_F(VectorDBIndexerChroma, ChunksReadBackWithTheirTextAndMetadataButNoStructure) {
    auto o = opts("roundtrip");
    // The list and the null are there because the whole metadata object is compared after the
    // read, so both must come back exactly as they went in.
    Value table = chunk("t", 1, "| a | b |", {{"coordinates", {1, 2, 3, 4}}, {"previous_chunk", nullptr}});
    table["structure"] = "table";
    indexer_.index_file_chunks(Value::array({table}), "t", o);
    Value got = indexer_.get_chunk(table["metadata"]["chunk_id"], "t", o);
    // The structure "table" is not kept by the store, and the chunk reads back with the default
    // value.
    EXPECT_EQ(got["structure"], "uncategorized");
    EXPECT_EQ(got["text"], "| a | b |");
    EXPECT_EQ(got["metadata"], table["metadata"]);
    // A chunk is found only when both its id and its file id match. A miss gives null and does not
    // throw.
    EXPECT_TRUE(indexer_.get_chunk(table["metadata"]["chunk_id"], "another-file", o).is_null());
    EXPECT_TRUE(indexer_.get_chunk("missing", "t", o).is_null());
}

TEST_F(VectorDBIndexerChroma, ChunkLevelWritesAndDeletes) {
    auto o = opts("crud");
    indexer_.index_chunks(chunks("a", 3), o);
    // One call may mix files. Chunk 2 of "a" already exists and is overwritten under its id, so
    // "a" still has three chunks, while the total of 2 counts the chunks written, whether new or
    // not.
    Value added = indexer_.index_chunks(Value::array({chunk("a", 2, "replaced"), chunk("b", 1)}), o);
    EXPECT_EQ(added["total"], 2);
    EXPECT_EQ(indexer_.get_file_chunks("a", 0, 20, o)["pagination"]["total_chunks"], 3);
    EXPECT_EQ(indexer_.get_chunk(chunk("a", 2)["metadata"]["chunk_id"], "a", o)["text"], "replaced");

    // The text is empty, and the chunk is still accepted.
    Value one = chunk("a", 9, "", {{"previous_chunk", "x"}});
    Value reply = indexer_.index_chunk(one, o);
    EXPECT_EQ(reply, Value({{"success", true}, {"error_message", ""}, {"chunk_id", one["metadata"]["chunk_id"]}}));

    std::string id2 = chunk("a", 2)["metadata"]["chunk_id"];
    // The patch is merged into the stored metadata: "reviewed" is added and "source" stays. The
    // two id fields in it have no effect, which is why the chunk is still found under its old
    // chunk id and file id.
    Value patch = indexer_.update_chunk_metadata(id2, "a", {{"reviewed", true}, {"chunk_id", "ignored"}, {"file_id", "z"}}, o);
    EXPECT_TRUE(patch["success"].get<bool>()) << patch;
    Value patched = indexer_.get_chunk(id2, "a", o);
    EXPECT_EQ(patched["metadata"]["reviewed"], true);
    EXPECT_EQ(patched["metadata"]["source"], "a.pdf");
    // An empty patch counts as a success, whereas patching an unknown chunk is reported as an
    // error.
    EXPECT_TRUE(indexer_.update_chunk_metadata(id2, "a", Value::object(), o)["success"].get<bool>());
    EXPECT_EQ(indexer_.update_chunk_metadata("nope", "a", {{"x", 1}}, o)["error_message"],
              "Chunk not found for chunk_id 'nope' and file_id 'a'");

    LogCapture logs;
    EXPECT_TRUE(indexer_.delete_chunk(id2, "a", o)["success"].get<bool>());
    EXPECT_TRUE(indexer_.get_chunk(id2, "a", o).is_null());
    // Deleting a chunk that does not exist succeeds and is logged like a real deletion, so a
    // delete can be repeated without harm.
    EXPECT_TRUE(indexer_.delete_chunk("never-there", "a", o)["success"].get<bool>());
    EXPECT_TRUE(logs.contains(LogLevel::info, "Deleted chunk 'never-there' for file_id 'a'"));
    EXPECT_EQ(indexer_.delete_file_chunks("a", o), Value::parse(R"({"success": true, "error_message": ""})"));
    EXPECT_EQ(indexer_.get_file_chunks("a", 0, 20, o)["pagination"]["total_chunks"], 0);
    EXPECT_EQ(indexer_.get_file_chunks("b", 0, 20, o)["pagination"]["total_chunks"], 1);
}

TEST_F(VectorDBIndexerChroma, UpdateChunkReplacesInPlaceAndKeepsTheOldChunkWhenEmbeddingFails) {
    auto o = opts("update", "failing");
    Value original = chunk("u", 1, "original text", {{"old_key", 1}});
    indexer_.index_file_chunks(Value::array({original}), "u", o);
    std::string id = original["metadata"]["chunk_id"];

    // It has the same id as the stored chunk, and its text is what makes the "failing" provider
    // refuse it. The old chunk must not be removed before the new one has its embedding, or this
    // failure would lose it.
    Value failing = chunk("u", 1, "this will FAIL to embed");
    Value failed = indexer_.update_chunk(failing, o);
    EXPECT_FALSE(failed["success"].get<bool>());
    EXPECT_EQ(failed["error_message"], "embedding service failed");
    EXPECT_TRUE(failed["chunk_id"].is_null());
    EXPECT_EQ(indexer_.get_chunk(id, "u", o)["text"], "original text");  // not lost

    Value updated = indexer_.update_chunk(chunk("u", 1, "new text"), o);
    EXPECT_EQ(updated, Value({{"success", true}, {"error_message", ""}, {"chunk_id", id}}));
    Value got = indexer_.get_chunk(id, "u", o);
    EXPECT_EQ(got["text"], "new text");
    // An update replaces the metadata as a whole, unlike update_chunk_metadata, which merges.
    EXPECT_FALSE(got["metadata"].contains("old_key"));

    // Each case must come back as a failed reply with a null chunk_id. The first shows that an
    // update never inserts a new chunk. The others show the order of the checks: with both ids
    // absent the chunk_id is named first, and with the text absent as well as the metadata fields
    // it is the text that is named.
    struct Case {
        Value element;
        std::string message;
    } cases[] = {
        {chunk("u", 5), "Chunk not found for chunk_id '" + chunk("u", 5)["metadata"]["chunk_id"].get<std::string>() +
                            "' and file_id 'u'"},
        {Value::parse(R"({"text": "x", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d"}})"),
         "Missing required metadata field: 'chunk_id'"},
        {Value::parse(R"({"text": "x", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d",
                          "chunk_id": "c"}})"),
         "Missing required metadata field: 'file_id'"},
        {Value::parse(R"({"metadata": {}})"), "'text'"},
    };
    for (const auto& c : cases) {
        Value r = indexer_.update_chunk(c.element, o);
        EXPECT_FALSE(r["success"].get<bool>());
        EXPECT_EQ(r["error_message"], c.message);
        EXPECT_TRUE(r["chunk_id"].is_null());
    }
    // Incomplete options throw, while a bad chunk gives a failed reply.
    EXPECT_THROW(indexer_.update_chunk(chunk("u", 1), Kwargs{{"vectorizer_kwargs", 1}, {"db_engine", "chroma"}}),
                 zanth_tessel::KeyError);
}

TEST_F(VectorDBIndexerChroma, AFailingReindexNeverLeavesTheFileWithoutItsChunks) {
    // At batch size 1 each chunk is a write of its own, so a later chunk can fail after an earlier
    // one has been stored.
    auto o = with(opts("atomic", "failing"), "batch_size", 1);
    ASSERT_TRUE(indexer_.index_file_chunks(chunks("f", 3), "f", o)["success"].get<bool>());

    // A bad chunk is found before the store is touched.
    Value bad = chunks("f", 3, 10);
    // The broken chunk is the last of the three, so the two good ones before it would be written
    // if the check ran batch by batch.
    bad[2]["metadata"].erase("chunk_id");
    Value r1 = indexer_.index_file_chunks(bad, "f", o);
    EXPECT_FALSE(r1["success"].get<bool>());
    EXPECT_EQ(r1["total"], 0);
    EXPECT_EQ(indexer_.get_file_chunks("f", 0, 20, o)["pagination"]["total_chunks"], 3);

    // A write failing part-way leaves the old chunks in place.
    Value partly = chunks("f", 3, 10);
    partly[1]["text"] = "FAIL here";
    Value r2 = indexer_.index_file_chunks(partly, "f", o);
    EXPECT_FALSE(r2["success"].get<bool>());
    EXPECT_EQ(r2["error_message"], "embedding service failed");
    auto listed = ids_of(indexer_.get_file_chunks("f", 0, 20, o));
    // Only the presence of the old ids 1 to 3 is required. The total is not checked, because chunk
    // 10 went out in a different batch from the failing chunk 11 and may be listed too.
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(std::find(listed.begin(), listed.end(), chunk("f", i)["metadata"]["chunk_id"].get<std::string>()),
                  listed.end());
}

TEST_F(VectorDBIndexerChroma, IndexChunksChecksEveryChunkFirst) {
    auto o = opts("checks");
    Value list = chunks("c", 3);
    // Only the last chunk is faulty, yet the total is 0 and nothing is listed: a single bad chunk
    // stops the whole call before any write.
    list[2]["metadata"].erase("file_id");
    Value r = indexer_.index_chunks(list, o);
    EXPECT_EQ(r, Value::parse(R"({"success": false, "error_message": "Missing required metadata field: 'file_id'", "total": 0})"));
    EXPECT_EQ(indexer_.get_file_chunks("c", 0, 20, o)["pagination"]["total_chunks"], 0);
    Value empty_id = chunk("c", 1);
    // An empty id is treated like an absent one and gives the same message.
    empty_id["metadata"]["chunk_id"] = "";
    EXPECT_EQ(indexer_.index_chunk(empty_id, with(o, "batch_size", 0))["error_message"],
              "Missing required metadata field: 'chunk_id'");
}

// Fault tests: the store down, one batch failing once, and a batch that times out every time.
TEST_F(VectorDBIndexerChroma, StoreDownIsReportedAfterEveryAttempt) {
    LogCapture logs;
    auto o = options("chroma", {{"collection_name", "down"}, {"url", "http://127.0.0.1:" + std::to_string(zt_test::free_port())}});
    // Three tries have two waits between them, 250 + 500 = 750 ms, which is the first wait times
    // 3. The clock starts before the call so that both waits are counted.
    auto started = std::chrono::steady_clock::now();
    Value r = indexer_.index_chunks(chunks("d", 2), o);
    // The tries wait 250 ms and 500 ms between them, never retrying a refusal at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, vec::RETRY_WAIT_FIRST * 3);
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_NE(r["error_message"].get<std::string>().find("Connection failed"), std::string::npos) << r;
    // The first read (the file's runs, which a chunk-level write is stamped against) is tried as
    // a batch is.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(logs.contains(LogLevel::warning,
                                  "Attempt " + std::to_string(attempt) + " to read the runs of file_id 'd' failed"));
    // With the store unreachable, a delete reports the failure in its reply, while a read of a
    // single chunk throws, so null keeps its meaning of "not found".
    EXPECT_FALSE(indexer_.delete_file_chunks("d", o)["success"].get<bool>());
    EXPECT_THROW(indexer_.get_chunk("x", "d", o), zanth_tessel::ConnectionError);
}

TEST_F(VectorDBIndexerChroma, ABatchTimingOutOnceIsRetriedAndTimingOutAlwaysFails) {
    // The proxy passes requests on to the shared server, so requests can be held for this test
    // alone while the data still lands in a real store.
    zt_test::HoldingProxy proxy("127.0.0.1", zt_test::shared_chroma().port());
    // Every request of the test, the retries included, goes out under this limit: only a held
    // request reaches it.
    auto o = options("chroma", {{"collection_name", "flaky"}, {"url", proxy.url()}, {"timeout", 10.0}});
    LogCapture logs;
    proxy.hold("/upsert", 1);
    Value ok = indexer_.index_file_chunks(chunks("fl", 4), "fl", with(o, "batch_size", 2));
    EXPECT_TRUE(ok["success"].get<bool>()) << ok;
    // The batch size is 2 but the first batch has three records, one more than its chunks. The
    // extra record is not a chunk: the listing below still counts four. The later index_chunks
    // call writes one chunk and logs a size of 1.
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Attempt 1 for batch #1 (size: 3) failed with error: Read timed out"));
    EXPECT_FALSE(logs.contains(LogLevel::warning, "Attempt 2"));
    EXPECT_EQ(indexer_.get_file_chunks("fl", 0, 20, o)["pagination"]["total_chunks"], 4);

    logs.clear();
    proxy.hold("/upsert", 2);
    // max_retries counts all attempts, the first included. Two requests are held and two attempts
    // are allowed, so both time out; a third attempt would have found the proxy open and
    // succeeded.
    Value failed = indexer_.index_chunks(chunks("fl", 1, 20), with(o, "max_retries", 2));
    EXPECT_FALSE(failed["success"].get<bool>());
    EXPECT_NE(failed["error_message"].get<std::string>().find("timed out"), std::string::npos);
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Attempt 2 for batch #1 (size: 1)"));
}

}  // namespace
