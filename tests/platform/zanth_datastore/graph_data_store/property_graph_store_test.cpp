#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "common/postgres_server.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "support/errors.hpp"

using namespace zanth_datastore;
using zanth_tessel::Value;

namespace {

ChunkGraph chunk(const std::string& id, const std::string& document_id,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& triplets) {
    ChunkGraph g{{id, "text of " + id, document_id, Value{{"k", id}}}, {}, {}};
    auto add = [&](const std::string& name) {
        for (const auto& e : g.entities)
            if (e.name == name) return;
        g.entities.push_back({name, "LABEL", "", {1.0f, float(name.size())}});
    };
    for (const auto& [h, r, t] : triplets) {
        add(h);
        add(t);
        g.relations.push_back({h, t, r, ""});
    }
    return g;
}

class SqliteStore : public ::testing::Test {
protected:
    std::shared_ptr<SqlPropertyGraphStore> open(const std::string& ns = "") {
        return open_sqlite_graph_store(dir.file("graph.db"), ns, 200);
    }
    zt_test::TempDir dir;
};

// The same tests on both backends: an embedded SQLite file and a real PostgreSQL server.
class GraphStore : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres") {
            auto& server = zt_test::PostgresServer::shared();
            if (!server.available()) GTEST_SKIP() << server.reason();
            url = server.new_database();
        }
    }
    std::shared_ptr<SqlPropertyGraphStore> open(const std::string& ns = "") {
        if (GetParam() == "postgres") return open_postgres_graph_store(url, ns);
        return open_sqlite_graph_store(dir.file("graph.db"), ns, 200);
    }
    zt_test::TempDir dir;
    std::string url;
};

}  // namespace

TEST_P(GraphStore, DeletionRemovesExactlyWhatAChunkOrFileWrote) {
    auto store = open();
    store->upsert({chunk("a1", "A", {{"Alice", "WORKS_AT", "Acme"}}), chunk("a2", "A", {{"Bob", "KNOWS", "Alice"}}),
                   chunk("b1", "B", {{"Alice", "LIVES_IN", "Paris"}})});
    store->link_file("A", {"a1", "a2"});
    EXPECT_EQ(store->counts(), (GraphCounts{3, 4, 3, 6, 2}));
    EXPECT_EQ(store->file_chunks("A"), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(store->get_chunk("a1")->metadata, Value({{"k", "a1"}}));

    EXPECT_EQ(store->delete_file("A"), 2u);
    // Alice stays: b1 still mentions her; Acme and Bob go.
    std::vector<std::string> names;
    for (const auto& e : store->entities()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Paris"}));
    EXPECT_EQ(store->counts(), (GraphCounts{1, 2, 1, 2, 0}));

    EXPECT_EQ(store->delete_chunks({"b1", "missing"}), 1u);
    EXPECT_EQ(store->counts(), GraphCounts{});
}

TEST_P(GraphStore, RewritingAChunkReplacesItsGraph) {
    auto store = open();
    store->upsert({chunk("c", "F", {{"X", "R", "Y"}})});
    store->upsert({chunk("c", "F", {{"X", "S", "Z"}})});
    auto relations = store->relations();
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_EQ(relations[0].label, "S");
    EXPECT_EQ(store->counts().entities, 2u);  // Y went with the old relation
}

TEST_P(GraphStore, LabelsAreDataAndNamespacesAreApart) {
    auto left = open("left");
    auto right = open("right");
    const std::string evil = "x'); DROP TABLE zt_graph_chunks; --";
    left->upsert({chunk(evil, evil, {{evil, "\"REL\"", "Robert'); --"}})});
    EXPECT_EQ(left->counts().chunks, 1u);
    EXPECT_EQ(left->relations()[0].label, "\"REL\"");
    EXPECT_EQ(right->counts(), GraphCounts{});
    EXPECT_EQ(left->delete_file(evil), 1u);
}

TEST_P(GraphStore, SimilarEntitiesByCosine) {
    auto store = open();
    ChunkGraph g{{"c", "t", "", Value::object()}, {}, {}};
    g.entities = {{"east", "L", "", {1, 0}}, {"north", "L", "", {0, 1}}, {"northeast", "L", "", {1, 1}}};
    store->upsert({g});
    auto best = store->similar_entities({0.1f, 1.0f}, 2);
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0].first, "north");
    EXPECT_EQ(best[1].first, "northeast");
    EXPECT_DOUBLE_EQ(cosine_similarity({1, 0}, {0, 0}), 0.0);
}

TEST_F(SqliteStore, BadDatabasesFailClearly) {
    const std::string not_db = dir.write("notes.db", std::string(4096, 'x'));
    try {
        open_sqlite_graph_store(not_db);
        FAIL();
    } catch (const zanth_tessel::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("notes.db"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos);
    }
    EXPECT_THROW(open_sqlite_graph_store(dir.file("missing/dir/graph.db")), zanth_tessel::RuntimeError);

    // A writer that holds the lock: the write fails after the busy time-out, and nothing changes.
    auto store = open();
    store->upsert({chunk("kept", "F", {{"A", "R", "B"}})});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("graph.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        store->upsert({chunk("new", "F", {{"C", "R", "D"}})});
        FAIL();
    } catch (const zanth_tessel::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(store->counts().chunks, 1u);
    store->upsert({chunk("new", "F", {{"C", "R", "D"}})});
    EXPECT_EQ(store->counts().chunks, 2u);
}

// Writers of one file at once (and of other files sharing its entities, whose rows they take in
// opposite orders): one version is left, the one whose writer started last, whichever committed
// last; no writer of another file fails (a deadlock is tried again).
TEST_P(GraphStore, WritersOfOneFileAtOnceLeaveTheVersionStartedLast) {
    constexpr int kWriters = 4;
    const int sizes[kWriters] = {20, 15, 12, 17};
    auto version = [&](const std::string& file_id, int writer) {
        std::vector<ChunkGraph> graphs;
        for (int i = 0; i < sizes[writer]; ++i) {
            std::vector<std::tuple<std::string, std::string, std::string>> triplets = {
                {"E" + std::to_string(i % 7), "R", "E" + std::to_string((i + 3) % 7)}, {"E0", "IN", "W" + std::to_string(writer)}};
            if (writer % 2) std::reverse(triplets.begin(), triplets.end());
            ChunkGraph g = chunk(file_id + "-" + std::to_string(i), file_id, triplets);
            g.chunk.text = "v" + std::to_string(writer) + " chunk " + std::to_string(i);
            graphs.push_back(std::move(g));
        }
        if (writer % 2) std::reverse(graphs.begin(), graphs.end());
        return graphs;
    };
    open()->ensure_schema();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string file = "doc" + std::to_string(round);
        std::vector<std::shared_ptr<SqlPropertyGraphStore>> stores;
        std::vector<std::int64_t> started;
        for (int w = 0; w < 2 * kWriters; ++w) {
            stores.push_back(GetParam() == "postgres" ? open_postgres_graph_store(url)
                                                      : open_sqlite_graph_store(dir.file("graph.db"), "", 60000));
            started.push_back(stores.back()->start_version());  // writer kWriters - 1 of the file starts last
        }
        std::latch start(2 * kWriters);
        std::vector<std::string> errors(2 * kWriters);
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < 2 * kWriters; ++w)
                writers.emplace_back([&, w] {
                    const std::string file_id = w < kWriters ? file : "other" + std::to_string(w) + "-" + file;
                    auto graphs = version(file_id, w % kWriters);
                    std::vector<std::string> ids;
                    for (const auto& g : graphs) ids.push_back(g.chunk.id);
                    start.arrive_and_wait();
                    try {
                        stores[w]->replace_file(file_id, graphs, ids, started[w]);
                    } catch (const std::exception& e) {
                        errors[w] = e.what();
                    }
                });
        }
        const std::string later = "file_id '" + file + "' was indexed again by a later run while this one wrote; the later version is kept";
        for (int w = 0; w < kWriters - 1; ++w)
            if (!errors[w].empty()) {
                EXPECT_EQ(errors[w], later);
            }
        for (int w = kWriters - 1; w < 2 * kWriters; ++w) EXPECT_EQ(errors[w], "") << w;
        auto store = open();
        auto linked = store->file_chunks(file);
        EXPECT_EQ(linked.size(), std::size_t(sizes[kWriters - 1]));
        for (const auto& id : linked) EXPECT_EQ(store->get_chunk(id)->text.substr(0, 3), "v3 ") << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, GraphStore, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(PostgresStore, UnreachableServerNamesTheSourceWithoutThePassword) {
    try {
        open_postgres_graph_store("postgresql://user:s3cret@127.0.0.1:9/graph");
        FAIL();
    } catch (const zanth_tessel::RuntimeError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("127.0.0.1:9/graph"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
}

TEST(PostgresStore, AFailedWriteLeavesTheGraphAsItWas) {
    auto& server = zt_test::PostgresServer::shared();
    if (!server.available()) GTEST_SKIP() << server.reason();
    auto store = open_postgres_graph_store(server.new_database());
    store->upsert({chunk("kept", "F", {{"A", "R", "B"}})});
    // A NUL byte cannot be stored in PostgreSQL text: the second chunk fails, the first must not stay.
    ChunkGraph bad = chunk("bad", "F", {{"C", "R", "D"}});
    bad.chunk.text = std::string("nul\0byte", 8);
    bad.entities[0].name = std::string("C\0", 2);
    EXPECT_THROW(store->upsert({chunk("new", "F", {{"E", "R", "G"}}), bad}), zanth_tessel::RuntimeError);
    EXPECT_EQ(store->counts(), (GraphCounts{1, 2, 1, 2, 0}));
}

// First writers of an empty database, all at once: the tables are made once and every writer
// opens its store (CREATE TABLE IF NOT EXISTS alone lets concurrent sessions collide in the
// catalogue).
TEST(PostgresStore, FirstWritersAtOnceAllOpenTheirStores) {
    auto& server = zt_test::PostgresServer::shared();
    if (!server.available()) GTEST_SKIP() << server.reason();
    constexpr int kWriters = 8;
    for (int round = 0; round < 4; ++round) {
        const std::string database = server.new_database();
        std::latch start(kWriters);
        std::vector<std::string> errors(kWriters);
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < kWriters; ++w)
                writers.emplace_back([&, w] {
                    start.arrive_and_wait();
                    try {
                        open_postgres_graph_store(database)->upsert({chunk("c" + std::to_string(w), "F", {{"A", "R", "B"}})});
                    } catch (const std::exception& e) {
                        errors[w] = e.what();
                    }
                });
        }
        for (const auto& error : errors) EXPECT_EQ(error, "") << "round " << round;
        EXPECT_EQ(open_postgres_graph_store(database)->counts().chunks, std::size_t{kWriters});
    }
}

TEST_F(SqliteStore, PropertiesRoundTripAndOlderTablesGainTheColumn) {
    {
        auto store = open();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("graph.db").c_str(), &db), SQLITE_OK);
        for (const char* table : {"zt_graph_entities", "zt_graph_relations"}) {
            const std::string drop = std::string("ALTER TABLE ") + table + " DROP COLUMN properties";
            EXPECT_EQ(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        sqlite3_close(db);
    }
    auto store = open();
    ChunkGraph g = chunk("c", "F", {{"X", "R", "Y"}});
    g.entities[0].properties = Value{{"triplet_source_id", "c"}, {"page", 2}};
    g.relations[0].properties = Value{{"triplet_source_id", "c"}};
    store->upsert({g});
    EXPECT_EQ(store->entities()[0].properties, g.entities[0].properties);
    EXPECT_EQ(store->entities()[1].properties, Value::object());
    EXPECT_EQ(store->relations()[0].properties, g.relations[0].properties);
}
