#include <gtest/gtest.h>
#include <sqlite3.h>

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

class GraphStore : public ::testing::Test {
protected:
    std::shared_ptr<SqlPropertyGraphStore> open(const std::string& ns = "") {
        return open_sqlite_graph_store(dir.file("graph.db"), ns, 200);
    }
    zt_test::TempDir dir;
};

}  // namespace

TEST_F(GraphStore, DeletionRemovesExactlyWhatAChunkOrFileWrote) {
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

TEST_F(GraphStore, RewritingAChunkReplacesItsGraph) {
    auto store = open();
    store->upsert({chunk("c", "F", {{"X", "R", "Y"}})});
    store->upsert({chunk("c", "F", {{"X", "S", "Z"}})});
    auto relations = store->relations();
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_EQ(relations[0].label, "S");
    EXPECT_EQ(store->counts().entities, 2u);  // Y went with the old relation
}

TEST_F(GraphStore, LabelsAreDataAndNamespacesAreApart) {
    auto left = open("left");
    auto right = open("right");
    const std::string evil = "x'); DROP TABLE zt_graph_chunks; --";
    left->upsert({chunk(evil, evil, {{evil, "\"REL\"", "Robert'); --"}})});
    EXPECT_EQ(left->counts().chunks, 1u);
    EXPECT_EQ(left->relations()[0].label, "\"REL\"");
    EXPECT_EQ(right->counts(), GraphCounts{});
    EXPECT_EQ(left->delete_file(evil), 1u);
}

TEST_F(GraphStore, SimilarEntitiesByCosine) {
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

TEST_F(GraphStore, BadDatabasesFailClearly) {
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
