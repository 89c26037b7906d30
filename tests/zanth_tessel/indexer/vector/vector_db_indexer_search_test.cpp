// The indexer on the Elasticsearch and OpenSearch stores, against a local server speaking their API.
#include <gtest/gtest.h>

#include "common/search_engine_server.hpp"
#include "indexer_test_support.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

using namespace indexer_test;
using zanth_core::LogCapture;
using zanth_core::LogLevel;
using json = nlohmann::json;

namespace {

// The test parameter is the engine name, which opts() hands to options(), so one test body serves
// both engines. GoogleTest builds a new fixture for each test, so each gets its own server and
// never sees an index left by another test, even though the index name stays the same.
class VectorDBIndexerSearch : public ::testing::TestWithParam<std::string> {
protected:
    // Entries in extra are copied over the defaults, so a test can add a setting such as the
    // time-out or override the index name or url.
    Kwargs opts(Value extra = Value::object()) {
        Value config = {{"index_name", "chunks"}, {"url", engine_.url()}};
        for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
        return options(GetParam(), config);
    }
    zt_test::SearchEngineServer engine_;
    vec::VectorDBIndexer indexer_{nullptr, test_providers()};
};

TEST_P(VectorDBIndexerSearch, WritesListsAndReplacesThroughTheRestApi) {
    auto o = opts();
    LogCapture logs;
    // No index yet: the clean-up finds nothing, which is fine.
    EXPECT_TRUE(indexer_.delete_file_chunks("f", o)["success"].get<bool>());
    EXPECT_TRUE(logs.contains(LogLevel::info,
                              "Index not found for file_id 'f', treating as successful deletion (nothing to delete)"));
    ASSERT_TRUE(indexer_.index_file_chunks(chunks("f", 5), "f", with(o, "batch_size", 2))["success"].get<bool>());
    // Three batches and the mark, a write of its own: a bulk request applies each record alone.
    EXPECT_EQ(engine_.requests_to("/_bulk").size(), 4u);
    // The second run gives the same file three chunks instead of five. The listing then counts 3,
    // so the old five are gone, and at page size 2 that makes two pages (2 + 1).
    Value again = indexer_.index_file_chunks(chunks("f", 3), "f", o);
    ASSERT_TRUE(again["success"].get<bool>()) << again;
    Value listing = indexer_.get_file_chunks("f", 0, 2, o);
    EXPECT_EQ(listing["pagination"]["total_chunks"], 3);
    EXPECT_EQ(listing["pagination"]["total_pages"], 2);
    EXPECT_EQ(listing["chunks"][0]["metadata"]["chunk_id"], chunk("f", 1)["metadata"]["chunk_id"]);
    // at() throws when the parameter is absent, so a delete-by-query request sent without it fails
    // the test too.
    for (const auto& r : engine_.requests_to("/_delete_by_query")) EXPECT_EQ(r.params.at("conflicts"), "proceed");

    std::string id = chunk("f", 2)["metadata"]["chunk_id"];
    EXPECT_TRUE(indexer_.update_chunk_metadata(id, "f", {{"order", 7}}, o)["success"].get<bool>());
    EXPECT_EQ(indexer_.get_chunk(id, "f", o)["metadata"]["order"], 7);
    EXPECT_TRUE(indexer_.update_chunk(chunk("f", 2, "rewritten"), o)["success"].get<bool>());
    EXPECT_EQ(indexer_.get_chunk(id, "f", o)["text"], "rewritten");
}

TEST_P(VectorDBIndexerSearch, VersionConflictsAreWarnedAboutButSucceed) {
    auto o = opts();
    indexer_.index_chunks(chunks("f", 2), o);
    engine_.report_version_conflicts(2);
    LogCapture logs;
    Value dr = indexer_.delete_file_chunks("f", o);
    EXPECT_TRUE(dr["success"].get<bool>()) << dr;
    // The deleted count is the two chunks indexed above, while the conflict count is the one the
    // server was told to report. Conflicts alone do not turn the reply into a failure; the warning
    // is the only sign of them.
    EXPECT_TRUE(logs.contains(LogLevel::warning,
                              "Delete-by-query completed for file_id 'f' (deleted=2, version_conflicts=2); some matching "
                              "documents may remain due to conflicts='proceed'."));
    indexer_.index_chunks(chunks("f", 1), o);
    engine_.report_version_conflicts(2);
    std::string id = chunk("f", 1)["metadata"]["chunk_id"];
    EXPECT_TRUE(indexer_.delete_chunk(id, "f", o)["success"].get<bool>());
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Delete-by-query completed for chunk '" + id +
                                                     "' in file_id 'f' (deleted=1, version_conflicts=2)"));
}

TEST_P(VectorDBIndexerSearch, ConnectionTimeoutsAreRetriedOtherErrorsAreNot) {
    auto o = opts();
    indexer_.index_chunks(chunks("f", 1), o);  // creates the index
    LogCapture logs;
    // The retry goes out with the same time-out as the held attempt, so that time-out is one no
    // busy machine reaches; the held attempt waits until the server goes away.
    engine_.hold("/_bulk", 1);
    // Only one request is held, so the second attempt gets through and the call succeeds.
    EXPECT_TRUE(indexer_.index_chunks(chunks("f", 2), opts({{"timeout", 10.0}}))["success"].get<bool>());
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Attempt 1 for batch #1 (size: 2) failed with error: Read timed out"));

    // The time-out above logged a line starting with "Attempt", which would break the check below
    // that no retry was logged.
    logs.clear();
    // Only one request is made to fail, so a retry would have succeeded. The failed reply
    // therefore shows that an HTTP 500 ends the batch at its first attempt.
    engine_.fail("/_bulk", 1, 500, R"({"error": {"type": "internal"}})");
    Value failed = indexer_.index_chunks(chunks("f", 2), o);
    EXPECT_FALSE(failed["success"].get<bool>());
    EXPECT_NE(failed["error_message"].get<std::string>().find("HTTP 500"), std::string::npos);
    EXPECT_TRUE(logs.contains(LogLevel::error, "Exception during batch processing: ApiError: HTTP 500"));
    EXPECT_FALSE(logs.contains(LogLevel::warning, "Attempt"));
}

// Each test above runs twice, once with each engine name as its parameter.
INSTANTIATE_TEST_SUITE_P(Engines, VectorDBIndexerSearch, ::testing::Values("elasticsearch", "opensearch"));

}  // namespace

