#include <gtest/gtest.h>

#include <typeindex>

#include "common/free_port.hpp"
#include "common/search_engine_server.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "platform/zanth_datastore/data_store.hpp"
#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"

using namespace zanth_datastore;
using zanth_core::Chunk;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
using json = nlohmann::json;

namespace {

template <class Store>
std::shared_ptr<Store> make_store(const std::string& url, const std::string& index, Value extra = Value::object()) {
    Kwargs settings{{"index_name", index}, {"url", url}};
    for (auto it = extra.begin(); it != extra.end(); ++it) settings.set(it.key(), it.value());
    auto store = std::make_shared<Store>(settings);
    Kwargs vector;
    vector.set_object("em_invoker", std::shared_ptr<zanth_inference::BaseEMInvoker>(
                                        std::make_shared<zanth_inference::LocalEMInvoker>(Kwargs{{"dimensions", 8}})));
    store->with_vector(vector);
    store->with_fulltext({});
    return store;
}

Chunk search_chunk(const std::string& id, const std::string& file, Value extra = Value::object()) {
    Value metadata = {{"file_id", file}, {"chunk_id", id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) metadata[it.key()] = it.value();
    return Chunk{id, "text " + id, metadata};
}

TEST(SearchDataStoreTest, CreatesTheIndexWithAnExplicitMappingAndWritesWithRefresh) {
    zt_test::SearchEngineServer engine;
    auto es = make_store<ElasticsearchDataStore>(engine.url(), "docs", {{"api_key", "k-es"}});
    es->vector().create(std::vector<Chunk>{search_chunk("f-C-1", "f"), search_chunk("f-C-2", "f")});
    json mapping = engine.mapping("docs");
    EXPECT_EQ(mapping["mappings"]["properties"]["id"]["type"], "keyword");
    EXPECT_EQ(mapping["mappings"]["properties"]["metadata"]["properties"]["file_id"]["type"], "keyword");
    EXPECT_EQ(mapping["mappings"]["properties"]["embedding"]["type"], "dense_vector");
    EXPECT_EQ(mapping["mappings"]["properties"]["embedding"]["dims"], 8);
    auto bulk = engine.requests_to("/_bulk");
    ASSERT_EQ(bulk.size(), 1u);
    EXPECT_EQ(bulk[0].params.at("refresh"), "wait_for");
    EXPECT_EQ(engine.documents("docs").size(), 2u);

    auto os = make_store<OpenSearchDataStore>(engine.url(), "docs-os");
    os->vector().create(search_chunk("f-C-1", "f"));
    EXPECT_EQ(engine.mapping("docs-os")["mappings"]["properties"]["embedding"]["type"], "knn_vector");
    EXPECT_EQ(engine.mapping("docs-os")["settings"]["index"]["knn"], true);
}

TEST(SearchDataStoreTest, SearchesCountsPagesAndSortsToleratingMissingOrder) {
    zt_test::SearchEngineServer engine;
    auto store = make_store<ElasticsearchDataStore>(engine.url(), "docs");
    store->vector().create(std::vector<Chunk>{search_chunk("f-C-3", "f"), search_chunk("f-C-1", "f"), search_chunk("f-C-2", "f", {{"order", 0}}),
                                              search_chunk("g-C-1", "g")});
    EXPECT_EQ(store->get_size(F::eq("metadata.file_id", "f")), 3);
    auto page = store->fulltext().retrieve(F::eq("metadata.file_id", "f"), QueryOptions{2, 0, std::string("metadata.order")});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].id, "f-C-2");
    EXPECT_EQ(page[1].id, "f-C-1");
    EXPECT_EQ(page[0].metadata["order"], 0);
    auto last = engine.requests_to("/_search").back();
    json body = json::parse(last.body);
    EXPECT_EQ(body["from"], 0);
    EXPECT_EQ(body["size"], 2);
    EXPECT_EQ(body["sort"][0]["sort_order"]["missing"], "_last");
    EXPECT_EQ(body["sort"][0]["sort_order"]["unmapped_type"], "double");
}

TEST(SearchDataStoreTest, DeletesAndPatchesByQuery) {
    zt_test::SearchEngineServer engine;
    auto store = make_store<OpenSearchDataStore>(engine.url(), "docs");
    store->vector().create(std::vector<Chunk>{search_chunk("f-C-1", "f", {{"keep", 1}}), search_chunk("f-C-2", "f")});
    store->vector().update({{"metadata", {{"order", 5}, {"note", "n"}}}},
                           F::and_(F::eq("metadata.chunk_id", "f-C-1"), F::eq("metadata.file_id", "f")));
    auto doc = engine.documents("docs").at("f-C-1");
    EXPECT_EQ(doc["metadata"]["keep"], 1);
    EXPECT_EQ(doc["metadata"]["note"], "n");
    EXPECT_EQ(doc["sort_order"], 5);
    auto update = engine.requests_to("/_update_by_query").back();
    EXPECT_EQ(update.params.at("conflicts"), "proceed");

    engine.report_version_conflicts(2);
    Value reply = store->vector().remove(F::eq("metadata.file_id", "f"), std::string("proceed"));
    EXPECT_EQ(reply["deleted"], 2);
    EXPECT_EQ(reply["version_conflicts"], 2);
    EXPECT_EQ(engine.requests_to("/_delete_by_query").back().params.at("conflicts"), "proceed");
}

TEST(SearchDataStoreTest, MissingIndexAndFailuresHaveTheEnginesKinds) {
    zt_test::SearchEngineServer engine;
    auto es = make_store<ElasticsearchDataStore>(engine.url(), "nothing");
    EXPECT_THROW(es->vector().remove(F::eq("metadata.file_id", "f")), elasticsearch::NotFoundError);
    EXPECT_TRUE(es->fulltext().retrieve(F::eq("metadata.file_id", "f")).empty());
    EXPECT_EQ(es->get_size(F::eq("metadata.file_id", "f")), 0);
    // Only the held request meets a short time-out, on a store of its own.
    auto impatient = make_store<ElasticsearchDataStore>(engine.url(), "nothing", {{"timeout", 0.3}});
    engine.hold("/_count", 1);
    EXPECT_THROW(impatient->get_size({}), elasticsearch::ConnectionTimeout);
    engine.fail("/_bulk", 1, 200, R"({"errors":true,"items":[{"index":{"status":400,"error":{"type":"mapper_parsing_exception","reason":"bad"}}}]})");
    try {
        es->vector().create(search_chunk("f-C-1", "f"));
        FAIL() << "no error";
    } catch (const elasticsearch::ApiError& e) {
        EXPECT_NE(std::string(e.what()).find("mapper_parsing_exception"), std::string::npos);
    }
    auto os = make_store<OpenSearchDataStore>("http://user:pw-secret@127.0.0.1:" + std::to_string(zt_test::free_port()), "x");
    try {
        os->get_size({});
        FAIL() << "no error";
    } catch (const opensearch::ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()).find("pw-secret"), std::string::npos) << e.what();
    }
}

template <class Connection, class Timeout, class NotFound, class Api>
void expect_search_error_kinds() {
    const std::pair<SearchFailure, std::type_index> cases[] = {{SearchFailure::connection, typeid(Connection)},
                                                              {SearchFailure::timeout, typeid(Timeout)},
                                                              {SearchFailure::not_found, typeid(NotFound)},
                                                              {SearchFailure::api, typeid(Api)}};
    for (const auto& [failure, kind] : cases) {
        try {
            std::rethrow_exception(search_error<Connection, Timeout, NotFound, Api>(failure, "m"));
        } catch (const std::exception& e) {
            EXPECT_EQ(std::type_index(typeid(e)), kind) << static_cast<int>(failure);
            EXPECT_STREQ(e.what(), "m");
        }
    }
}

TEST(SearchDataStoreTest, EachEngineHasItsOwnErrorKindsAndVectorCapability) {
    expect_search_error_kinds<elasticsearch::ConnectionError, elasticsearch::ConnectionTimeout,
                              elasticsearch::NotFoundError, elasticsearch::ApiError>();
    expect_search_error_kinds<opensearch::ConnectionError, opensearch::ConnectionTimeout, opensearch::NotFoundError,
                              opensearch::ApiError>();
    zt_test::SearchEngineServer engine;
    auto es = make_store<ElasticsearchDataStore>(engine.url(), "docs");
    auto os = make_store<OpenSearchDataStore>(engine.url(), "docs");
    EXPECT_NE(dynamic_cast<ElasticsearchVectorCapability*>(&es->vector()), nullptr);
    EXPECT_NE(dynamic_cast<OpenSearchVectorCapability*>(&os->vector()), nullptr);
    for (auto [make, owner] : {std::pair{+[] { ElasticsearchDataStore{Kwargs{}}; }, "ElasticsearchDataStore"},
                               std::pair{+[] { OpenSearchDataStore{Kwargs{}}; }, "OpenSearchDataStore"}}) {
        try {
            make();
            ADD_FAILURE() << owner << " made without an index name";
        } catch (const zanth_tessel::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(owner) + " requires the setting 'index_name'");
        }
    }
}

}  // namespace

namespace {

// A search returns at most the engine's result window (10,000): a read of every match is paged,
// so a file's records past it are read, counted and ordered whole (a re-index of a file of 6,000
// chunks holds 12,002 when it settles).
TEST(SearchDataStoreTest, AReadOfEveryMatchGoesPastTheResultWindow) {
    zt_test::SearchEngineServer engine;
    auto store = make_store<ElasticsearchDataStore>(engine.url(), "large");
    std::vector<Chunk> records;
    for (int i = 0; i < 10003; ++i) records.push_back(search_chunk("c-" + std::to_string(i), "f"));
    store->vector().create(records);
    EXPECT_EQ(store->fulltext().retrieve(F::eq("metadata.file_id", "f")).size(), 10003u);
    auto ordered = store->fulltext().retrieve({}, QueryOptions{std::nullopt, 10000, std::string("metadata.order")});
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].id, "c-10000");
    EXPECT_EQ(store->get_size({}), 10003);
}

}  // namespace
