/*
 * Drives the three graph indexers over real SQLite and PostgreSQL stores, with a local chat server
 * playing the model. Chunks go through an indexer to its data store, the model's answers become
 * entities and relations, and the tests read the graph store directly to see what was written.
 * Ordinary failures come back as a reply with success false, while misuse and unsupported calls
 * throw. Much of the checking compares counts before and after a failure, because a refused or
 * broken write must leave the graph unchanged. The fixtures own the server and the temporary
 * directory, so stores opened by one SQLite test share a database file and are kept apart by
 * namespace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "common/postgres_server.hpp"
#include "common/temp_dir.hpp"
#include "common/triplet_model.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_datastore/graph_data_store/sqlite_connection.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/graph.hpp"
#include "zanth_tessel/indexer/graph/graphiti_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"
#include "zanth_tessel/utils/async_utils.hpp"
#include "platform/zanth_datastore/graph_data_store/llm_path_extractor.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::indexer::graph;
using namespace zanth_datastore;

namespace {

// A null chunk_id leaves the key out, while "" keeps it with an empty value, so both kinds of
// missing id can be built. The metadata's file_id defaults to "F" and often differs on purpose
// from the file id passed to the indexer.
Value chunk(const std::string& text, const Value& chunk_id, const std::string& file_id = "F") {
    Value metadata = {{"source", "s.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"},
                      {"file_id", file_id}};
    if (!chunk_id.is_null()) metadata["chunk_id"] = chunk_id;
    return Value{{"text", text}, {"structure", "paragraph"}, {"metadata", metadata}};
}

// The names are not sorted here, so comparing them also fixes the order in which the store returns
// entities.
std::vector<std::string> entity_names(PropertyGraphStore& store) {
    std::vector<std::string> out;
    for (const auto& e : store.entities()) out.push_back(e.name);
    return out;
}

class GraphIndexers : public ::testing::Test {
protected:
    // Sets up the model's answers before a test starts: a text such as "Alice WORKS_AT Acme" then
    // yields the entities Alice and Acme joined by WORKS_AT.
    void SetUp() override { zt_test::answer_triplets(server); }
    // Repeated calls within a test open the same file; a different ns gives a separate graph
    // inside it.
    std::shared_ptr<SqlPropertyGraphStore> store(const std::string& ns = "") {
        return open_sqlite_graph_store(dir.file("graph.db"), ns);
    }
    std::shared_ptr<zanth_inference::BaseEMInvoker> embedder() {
        // The tests look for this size, 32, on stored entities to prove that they were embedded.
        return std::make_shared<zanth_inference::LocalEMInvoker>(Kwargs{{"dimensions", 32}});
    }
    std::shared_ptr<LightRAGDataStore> light_rag(std::shared_ptr<SqlPropertyGraphStore> graph, int workers = 4) {
        ExtractorOptions options;
        options.num_workers = workers;
        return std::make_shared<LightRAGDataStore>(graph, zt_test::triplet_invoker(server), embedder(), options);
    }
    zt_test::TempDir dir;
    zt_test::ChatServer server;
};

// Overrides the other operations with empty results and leaves resolve_entities() out, which is
// enough to keep the class abstract.
class Partial : public BaseGraphRAGIndexer {
public:
    Value index_file_chunks(const Value&, const std::string&, const Kwargs& = {}) override { return {}; }
    Value get_file_chunks(const std::string&, int = 0, int = 20, const Kwargs& = {}) override { return {}; }
    Value delete_file_chunks(const std::string&, const Kwargs& = {}) override { return {}; }
    Value index_chunks(const Value&, const Kwargs& = {}) override { return {}; }
    Value index_chunk(const Value&, const Kwargs& = {}) override { return {}; }
    Value get_chunk(const std::string&, const std::string&, const Kwargs& = {}) override { return {}; }
    Value update_chunk(const Value&, const Kwargs& = {}) override { return {}; }
    Value update_chunk_metadata(const std::string&, const std::string&, const Value&, const Kwargs& = {}) override {
        return {};
    }
    Value delete_chunk(const std::string&, const std::string&, const Kwargs& = {}) override { return {}; }
};
class CallsBase : public Partial {
public:
    // A pure virtual method may still have a body, but it is reachable only through a qualified
    // call like this one.
    void resolve_entities() override { BaseGraphRAGIndexer::resolve_entities(); }
};

}  // namespace

TEST(GraphIndexerBase, IsAbstractAndBaseResolveHasNoMessage) {
    // Both assertions are settled at compile time, so a base class that stopped being abstract
    // would break the build rather than a test run.
    static_assert(std::is_abstract_v<BaseGraphRAGIndexer>);
    static_assert(std::is_abstract_v<Partial>);
    try {
        CallsBase().resolve_entities();
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

// Each row breaks the schema in one or more ways and names the single error that must win. Null
// for an allowed list means no restriction, while an empty list allows nothing.
TEST(ValidateKgSchema, ChecksShapeThenAllowedTypes) {
    using zanth_tessel::indexer::graph::utils::validate_kg_schema;
    struct Case {
        Value schema, entities, relations;
        std::string kind, message;
    };
    const Value null;
    // Rejected entity types are listed sorted, not in schema order: PLACE, COMPANY becomes
    // ['COMPANY', 'PLACE'], and capitals come before small letters, as in ['B', 'a']. Repeated
    // relation types are named once, so R, R, it's and R again give two entries, the second in
    // double quotes because it contains an apostrophe.
    const std::vector<Case> cases = {
        {Value::array(), null, null, "TypeError", "kg_validation_schema must be a dictionary"},
        {null, null, null, "TypeError", "kg_validation_schema must be a dictionary"},
        {Value::object(), Value::array({"A"}), null, "ValueError", "kg_validation_schema cannot be empty"},
        {Value{{"PERSON", "WORKS_AT"}}, null, null, "TypeError",
         "Relationship values must be lists, got str for entity 'PERSON'"},
        {Value{{"PERSON", Value::array({1})}}, null, null, "TypeError",
         "Relationship types must be strings, got int in entity 'PERSON'"},
        // Shape errors come before allowed-list errors.
        {Value{{"PLACE", Value::array()}, {"PERSON", 3}}, Value::array({"PERSON"}), null, "TypeError",
         "Relationship values must be lists, got int for entity 'PERSON'"},
        {Value{{"PLACE", Value::array()}, {"COMPANY", Value::array()}, {"PERSON", Value::array()}},
         Value::array({"PERSON"}), null, "ValueError",
         "kg_validation_schema contains entity types not in allowed_entity_types: ['COMPANY', 'PLACE']"},
        {Value{{"a", Value::array()}, {"B", Value::array()}}, Value::array(), Value::array(), "ValueError",
         "kg_validation_schema contains entity types not in allowed_entity_types: ['B', 'a']"},
        {Value{{"P", Value::array({"R", "R", "it's"})}, {"Q", Value::array({"R"})}}, null, Value::array({"S"}),
         "ValueError", "kg_validation_schema contains relation types not in allowed_relation_types: ['R', \"it's\"]"},
    };
    for (const auto& c : cases) {
        try {
            validate_kg_schema(c.schema, c.entities, c.relations);
            // Reached only when nothing was thrown; it records the row and lets the remaining rows
            // run.
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.message;
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // An empty list of allowed relations is no obstacle when the schema itself names no relation.
    EXPECT_NO_THROW(validate_kg_schema(Value{{"P", Value::array()}}, Value::array({"P"}), Value::array()));
    EXPECT_NO_THROW(validate_kg_schema(Value{{"P", Value::array({"R"})}}, null, null));
}

TEST_F(GraphIndexers, LightRAGIndexesAndDeletesByFileAndChunk) {
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(light_rag(graph));
    // The last two chunks share a text under different ids, to show how duplicates are stored.
    Value file_a = Value::array({chunk("Alice WORKS_AT Acme", "a1"), chunk("Bob KNOWS Alice", "a2"),
                                 chunk("Bob KNOWS Alice", "a3")});
    Value reply = indexer.index_file_chunks(file_a, "A", {{"ignored", 1}});
    // The total counts the elements handed in, 3, and not the 2 chunks that end up stored.
    EXPECT_EQ(reply, Value::parse(R"({"success": true, "error_message": "", "total": 3})"));
    EXPECT_EQ(graph->counts().chunks, 2u);  // identical texts keep the first id
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Acme", "Alice", "Bob"}));
    EXPECT_EQ(graph->entities()[0].embedding.size(), 32u);
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({chunk("Alice LIVES_IN Paris", "b1", "B")}), "B")["success"]);
    // Indexing again writes nothing new (ids already held) and deletes nothing.
    EXPECT_EQ(indexer.index_file_chunks(file_a, "A")["total"], 3);
    // Two chunks from A plus one from B; the second run over A added none.
    EXPECT_EQ(graph->counts().chunks, 3u);

    EXPECT_EQ(indexer.delete_file_chunks("A"), Value::parse(R"({"success": true, "error_message": ""})"));
    // Alice is also mentioned by file B, so she survives the deletion of A, while Acme and Bob had
    // no other source.
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Alice", "Paris"}));
    // The file id given here is not the chunk's own, yet the deletion succeeds: the chunk id alone
    // selects it.
    EXPECT_TRUE(indexer.delete_chunk("b1", "whatever")["success"]);
    // Removing the last chunk must also remove its entities and relations, leaving no orphans.
    EXPECT_EQ(graph->counts(), GraphCounts{});
    EXPECT_EQ(indexer.index_file_chunks(Value::array(), "A")["total"], 0);
}

TEST_F(GraphIndexers, LightRAGFailuresLeaveTheGraphAsItWas) {
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(light_rag(graph));
    struct Case {
        Value elements;
        std::string message_part;
    };
    // Four of the five rows begin with a valid chunk, so a write made before the bad one was
    // noticed would show up in the counts at the end.
    const std::vector<Case> cases = {
        {Value::array({chunk("X R Y", "c1"), chunk("Z R W", nullptr)}), "chunk_id"},
        {Value::array({chunk("X R Y", "c1"), chunk("Z R W", "")}), "Element must have metadata with 'chunk_id' field"},
        {Value::array({chunk("X R Y", "c1"), chunk("MALFORMED", "c2")}), "extraction failed for chunk c2"},
        {Value::array({Value{{"text", "no metadata"}}}), "metadata"},
        {Value::array({chunk("X R Y", "c1"), chunk("Z R W", "c1")}), "IDs must be unique"},
    };
    for (const auto& c : cases) {
        Value reply = indexer.index_file_chunks(c.elements, "F");
        EXPECT_FALSE(reply["success"].get<bool>()) << c.message_part;
        EXPECT_EQ(reply["total"], 0);
        EXPECT_NE(reply["error_message"].get<std::string>().find(c.message_part), std::string::npos)
            << reply["error_message"];
    }
    // Makes the model call itself fail with status 500, where the rows above failed on their input
    // or on an unreadable answer.
    server.script({500, "", std::nullopt});
    Value failed = indexer.index_file_chunks(Value::array({chunk("X R Y", "c1")}), "F");
    EXPECT_FALSE(failed["success"].get<bool>());
    // The error text travels to the caller, so it must not carry the API key.
    EXPECT_EQ(failed["error_message"].get<std::string>().find("sk-test"), std::string::npos);
    // Checked once after the six failures, since a leftover from one of them would still be there.
    EXPECT_EQ(graph->counts(), GraphCounts{});

    // The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
    // would have three types and could not share one braced list.
    for (auto call : {+[](LightRAGGraphRAGIndexer& i) { i.get_file_chunks("f"); },
                      +[](LightRAGGraphRAGIndexer& i) { i.index_chunks(Value::array()); },
                      +[](LightRAGGraphRAGIndexer& i) { i.get_chunk("c", "f"); }}) {
        EXPECT_THROW(call(indexer), NotImplementedError);
    }
    try {
        indexer.update_chunk_metadata("c", "f", Value::object());
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "update_chunk_metadata() is not yet implemented for LightRAGGraphRAGIndexer.");
    }
}

// A connection that trips on the first statement holding `trigger`: it fails, or the process is
// killed there, as a crash would end it.
class Tripwire : public SqlConnection {
public:
    enum class Action { fail, kill };
    Tripwire(std::unique_ptr<SqlConnection> inner, std::string trigger, Action action)
        : inner_(std::move(inner)), trigger_(std::move(trigger)), action_(action) {}
    // Scripts are passed on without looking for the trigger; only query() can trip.
    void execute_script(const std::string& sql) override { inner_->execute_script(sql); }
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlParam>& params = {}) override {
        if (sql.find(trigger_) != std::string::npos) {
            // SIGKILL cannot be caught, so no destructor or rollback runs in the process, and the
            // database itself has to discard the unfinished transaction.
            if (action_ == Action::kill) ::raise(SIGKILL);
            throw RuntimeError("graph link failed");
        }
        return inner_->query(sql, params);
    }
    // Transaction calls reach the real connection, so a rollback after the thrown error undoes
    // real work.
    void begin() override { inner_->begin(); }
    void commit() override { inner_->commit(); }
    void rollback() noexcept override { inner_->rollback(); }
    SqlDialect dialect() const override { return inner_->dialect(); }
    const std::string& source() const override { return inner_->source(); }

private:
    std::unique_ptr<SqlConnection> inner_;
    std::string trigger_;
    Action action_;
};

// Must match the text of the store's own statement. If that SQL changed, the tripwire would not
// fire and the two tests that expect an interrupted write would fail.
constexpr const char* kFileLinkInsert = "INSERT INTO zt_graph_file_chunks";

// The LightRAG cases that must hold on either backend; `connect` opens a new connection to it.
class LightRAGAtomicity : public GraphIndexers, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        GraphIndexers::SetUp();
        // In a death test's child the variable is already set, so no second database is made and
        // the child works in its parent's.
        if (GetParam() == "postgres" && std::getenv(kTargetVariable) == nullptr) {
            auto& pg = zt_test::PostgresServer::shared();
            if (!pg.available()) GTEST_SKIP() << pg.reason();
            url_ = pg.new_database();
        }
    }
    // A death test's child is a fresh run of this program: it finds its parent's database here.
    static constexpr const char* kTargetVariable = "ZT_TEST_GRAPH_TARGET";
    // The database of this test: a PostgreSQL URL or an SQLite file.
    std::string target() {
        // The inherited target comes first because the child builds a fixture of its own, whose
        // url_ is empty and whose directory need not be the parent's.
        if (const char* inherited = std::getenv(kTargetVariable)) return inherited;
        return GetParam() == "postgres" ? url_ : dir.file("graph.db");
    }
    std::unique_ptr<SqlConnection> connect(const std::string& where = "") {
        // An empty argument stands for this test's own database.
        const std::string at = where.empty() ? target() : where;
        if (GetParam() == "postgres") return std::make_unique<PostgresConnection>(at);
        return std::make_unique<SqliteConnection>(at);
    }
    // Opens a further connection to the same database, so the writer that trips is separate from
    // the store a test uses to look at the result.
    std::shared_ptr<SqlPropertyGraphStore> tripped_store(Tripwire::Action action, const std::string& where = "") {
        return std::make_shared<SqlPropertyGraphStore>(
            std::make_unique<Tripwire>(connect(where), kFileLinkInsert, action));
    }
    static Value nine_chunks() {
        Value elements = Value::array();
        // Texts E0 R T to E8 R T are all different, so none is merged as a duplicate, and neither
        // are the ids c0 to c8.
        for (int i = 0; i < 9; ++i) elements.push_back(chunk("E" + std::to_string(i) + " R T", "c" + std::to_string(i)));
        return elements;
    }
    // Filled only for PostgreSQL, and only in the process that created the database.
    std::string url_;
};

TEST_P(LightRAGAtomicity, AFailedFileLinkLeavesNoChunks) {
    auto graph = std::make_shared<SqlPropertyGraphStore>(connect());
    // The tables must exist before the interrupted write, since the counts are read through this
    // store afterwards.
    graph->ensure_schema();
    LightRAGGraphRAGIndexer indexer(light_rag(tripped_store(Tripwire::Action::fail)));
    // The tripwire's own message arrives unchanged in the reply, which shows that the write failed
    // at the intended statement and nowhere earlier.
    EXPECT_EQ(indexer.index_file_chunks(nine_chunks(), "F"),
              Value::parse(R"({"success": false, "error_message": "graph link failed", "total": 0})"));
    // This store has its own connection, so it sees what was committed and not what the writer
    // merely attempted.
    EXPECT_EQ(graph->counts(), GraphCounts{});
}

TEST_P(LightRAGAtomicity, AWriterKilledAtTheFileLinkLeavesNoChunks) {
    auto graph = std::make_shared<SqlPropertyGraphStore>(connect());
    // The child runs the test from its start, so this is executed again there on a database that
    // already has its tables.
    graph->ensure_schema();
    // The writer is a fresh run of this program (a forked copy could block on a lock that one of
    // this program's threads held at the fork); it writes into this test's database.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv(kTargetVariable, target().c_str(), 0);
    // The statement runs in the child only. If the tripwire did not fire, the child would leave
    // through _Exit(0) and the expected signal would be missing, so an uninterrupted write cannot
    // pass. The target variable is set before the child starts and removed afterwards, so later
    // tests do not inherit it.
    EXPECT_EXIT(
        {
            LightRAGGraphRAGIndexer indexer(light_rag(tripped_store(Tripwire::Action::kill)));
            indexer.index_file_chunks(nine_chunks(), "F");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kTargetVariable);
    EXPECT_EQ(graph->counts(), GraphCounts{});
    LightRAGGraphRAGIndexer indexer(light_rag(graph));
    // Deleting a file of which nothing was stored is a success, so a caller can clean up after a
    // crash without first asking what was written.
    EXPECT_TRUE(indexer.delete_file_chunks("F")["success"]);
    EXPECT_EQ(graph->counts(), GraphCounts{});
}

TEST_P(LightRAGAtomicity, AnEmptyFileIdDeletesNothing) {
    auto graph = std::make_shared<SqlPropertyGraphStore>(connect());
    graph->ensure_schema();
    LightRAGGraphRAGIndexer indexer(light_rag(graph));
    // Two files are stored first, so that an empty id treated as matching everything, or some of
    // it, would change the counts.
    ASSERT_TRUE(indexer.index_file_chunks(Value::array({chunk("Alice WORKS_AT Acme", "a1")}), "A")["success"]);
    ASSERT_TRUE(indexer.index_file_chunks(Value::array({chunk("Bob KNOWS Carol", "b1", "B")}), "B")["success"]);
    const GraphCounts before = graph->counts();
    EXPECT_EQ(indexer.delete_file_chunks(""),
              Value::parse(R"({"success": false, "error_message": "file_id must be a non-empty string"})"));
    EXPECT_EQ(graph->counts(), before);
    // The store refuses the empty id on its own as well, by throwing, where the indexer answers
    // with a failed reply.
    EXPECT_THROW(graph->delete_file(""), ValueError);
    EXPECT_EQ(graph->counts(), before);
}

// The backend's name becomes the test's suffix, so a failure or skip tells which database it
// concerns.
INSTANTIATE_TEST_SUITE_P(Backends, LightRAGAtomicity, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_F(GraphIndexers, ExtractionRunsNumWorkersCallsAtOnce) {
    // The delay keeps answers open long enough for calls to overlap.
    server.set_delay(0.05);
    server.gather(3);
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(light_rag(graph, 3));
    Value elements = Value::array();
    for (int i = 0; i < 9; ++i) elements.push_back(chunk("E" + std::to_string(i) + " R T", "c" + std::to_string(i)));
    EXPECT_TRUE(indexer.index_file_chunks(elements, "F")["success"]);
    // Nine chunks are more than the three workers, so the peak tests both sides: 1 would mean
    // serial calls, and more than 3 a limit that is not kept.
    EXPECT_EQ(server.peak(), 3);
}

TEST_F(GraphIndexers, GraphitiIndexesByFileGroupsAndDeletes) {
    // The namespace is the same as the name given to the data store on the next line.
    auto graph = store("tenant-1");
    auto graphiti = std::make_shared<GraphitiGraphRAGDataStore>(graph, "tenant-1", zt_test::triplet_invoker(server));
    GraphitiGraphRAGIndexer indexer(graphiti);
    zanth_core::LogCapture logs;

    EXPECT_EQ(indexer.index(Value::array({chunk("Alice WORKS_AT Acme", "a")}), {{"document_id", "d1"}})["total"], 1);
    // The document_id argument decides here, not the "F" in the chunk's metadata.
    EXPECT_EQ(graph->get_chunk("a")->document_id, "d1");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Indexing elements with file_id: None, document_id: d1"));
    // With neither a file id nor a document id the call throws, even though the list is empty and
    // nothing would be written.
    EXPECT_THROW(indexer.index(Value::array(), {}), ValueError);

    // The files alternate A, B, A. index_chunks() takes no file id, so it has to sort the chunks
    // by their metadata, and p3 must still land in A.
    Value mixed = Value::array({chunk("P1 R Q1", "p1", "A"), chunk("P2 R Q2", "p2", "B"), chunk("P3 R Q3", "p3", "A")});
    EXPECT_EQ(indexer.index_chunks(mixed)["total"], 3);
    EXPECT_EQ(graph->get_chunk("p3")->document_id, "A");
    Value no_file = mixed;
    no_file[1]["metadata"].erase("file_id");
    // One chunk without a file_id fails the whole call, although the other two are complete.
    EXPECT_EQ(indexer.index_chunks(no_file)["error_message"], "Each element must have metadata with 'file_id' field");
    EXPECT_EQ(indexer.index_file_chunks(Value::array({chunk("x", nullptr)}), "A")["error_message"],
              "Element must have metadata with 'chunk_id' field");
    Value single = indexer.index_chunk(chunk("S R T", "s1", "C"));
    // A single chunk is answered with its own chunk_id in place of a total.
    EXPECT_EQ(single, Value::parse(R"({"success": true, "error_message": "", "chunk_id": "s1"})"));

    // Exactly one of file id, chunk id and entity id selects what to delete: none throws, and so
    // do a file id and a chunk id together.
    EXPECT_THROW(indexer.delete_(std::nullopt), ValueError);
    EXPECT_THROW(indexer.delete_("A", "p1"), ValueError);
    // An entity id alone is a valid selection that this indexer cannot serve, so it gives a failed
    // reply and a warning instead of an exception.
    EXPECT_EQ(indexer.delete_(std::nullopt, std::nullopt, "e")["error_message"],
              "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Entity deletion not supported for entity_id=e."));
    EXPECT_TRUE(indexer.delete_("A")["success"]);
    EXPECT_FALSE(graph->get_chunk("p1").has_value());
    EXPECT_TRUE(graph->get_chunk("p2").has_value());
    // As with the other indexer, the file id is not compared with the chunk's own, B.
    EXPECT_TRUE(indexer.delete_chunk("p2", "ignored")["success"]);
    EXPECT_FALSE(graph->get_chunk("p2").has_value());

    try {
        indexer.get_chunk("a", "d1");
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "get_chunk() is not yet implemented for GraphitiGraphRAGIndexer.");
    }
    auto unnamed = std::make_shared<GraphitiGraphRAGDataStore>(graph, "", zt_test::triplet_invoker(server));
    // The data store accepts an empty name; the indexer's constructor is what refuses it. The
    // braces matter, because with parentheses the statement would declare a new variable called
    // unnamed.
    EXPECT_THROW(GraphitiGraphRAGIndexer{unnamed}, ValueError);
}

TEST_F(GraphIndexers, BothIndexersRunEndToEndOnPostgres) {
    auto& server_pg = zt_test::PostgresServer::shared();
    if (!server_pg.available()) GTEST_SKIP() << server_pg.reason();
    const std::string url = server_pg.new_database();
    // The three indexers use this one database under different namespaces, so each stage also
    // checks that it leaves the earlier graphs alone.
    auto graph = open_postgres_graph_store(url);
    LightRAGGraphRAGIndexer light(light_rag(graph));
    EXPECT_TRUE(light.index_file_chunks(Value::array({chunk("Alice WORKS_AT Acme", "a1"), chunk("Bob KNOWS Alice", "a2")}),
                                        "A")["success"]);
    EXPECT_TRUE(light.index_file_chunks(Value::array({chunk("Alice LIVES_IN Paris", "b1")}), "B")["success"]);
    EXPECT_EQ(graph->entities()[0].embedding.size(), 32u);
    EXPECT_TRUE(light.delete_file_chunks("A")["success"]);
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Alice", "Paris"}));
    EXPECT_FALSE(light.index_file_chunks(Value::array({chunk("MALFORMED", "m")}), "M")["success"]);
    // Only b1 is left: file A was deleted and the malformed chunk was never stored.
    EXPECT_EQ(graph->counts().chunks, 1u);

    auto tenant = open_postgres_graph_store(url, "tenant");
    GraphitiGraphRAGIndexer graphiti(
        std::make_shared<GraphitiGraphRAGDataStore>(tenant, "tenant", zt_test::triplet_invoker(server)));
    EXPECT_EQ(graphiti.index_chunks(Value::array({chunk("P R Q", "p", "A"), chunk("S R T", "s", "B")}))["total"], 2);
    EXPECT_TRUE(graphiti.delete_file_chunks("A")["success"]);
    // File B's chunk s remains after A, which held p, is deleted.
    EXPECT_EQ(tenant->counts().chunks, 1u);
    EXPECT_EQ(graph->counts().chunks, 1u);  // the other namespace is untouched

    auto llama_graph = open_postgres_graph_store(url, "llama");
    LlamaIndexGraphRAGIndexer llama(
        std::make_shared<LlamaIndexGraphRAGDataStore>(llama_graph, zt_test::triplet_invoker(server), embedder()));
    EXPECT_TRUE(llama.index_file_chunks(Value::array({chunk("Alice WORKS_AT Acme", "x")}), "A")["success"]);
    EXPECT_TRUE(llama.index_file_chunks(Value::array({chunk("Bob KNOWS Carol", "y")}), "B")["success"]);
    // The document id comes from the file id passed in, "A", and not from the "F" in the chunk's
    // metadata.
    EXPECT_EQ(llama_graph->entities()[0].properties["document_id"], "A");
    EXPECT_EQ(llama_graph->entities()[0].embedding.size(), 32u);
    EXPECT_TRUE(llama.delete_file_chunks("A")["success"]);
    EXPECT_EQ(entity_names(*llama_graph), (std::vector<std::string>{"Bob", "Carol"}));
}

namespace {

using LlamaOptions = LlamaIndexGraphRAGIndexer::Options;

class LlamaIndexIndexer : public GraphIndexers {
protected:
    // Opens a store, keeps it in graph for the test to look into, and returns a data store on top
    // of it. Without models both the language model and the embedder are null, which is how the
    // tests reach the fallback to the indexer's own arguments.
    std::shared_ptr<LlamaIndexGraphRAGDataStore> llama_store(bool keep_metadata = false, bool with_models = true) {
        graph = store();
        return std::make_shared<LlamaIndexGraphRAGDataStore>(graph, with_models ? zt_test::triplet_invoker(server) : nullptr,
                                                             with_models ? embedder() : nullptr, keep_metadata);
    }
    // Null until llama_store() is called and replaced by each further call. Stores from one test
    // share a file and a namespace, so what was written through an earlier one stays visible.
    std::shared_ptr<SqlPropertyGraphStore> graph;
};

// The kinds of the index's extractors, in order.
std::vector<std::string> extractor_kinds(const LlamaIndexGraphRAGIndexer& indexer) {
    std::vector<std::string> out;
    for (const auto& e : indexer.index().kg_extractors()) out.push_back(e->class_name());
    return out;
}

// The extractor that asks the model stands second, after ImplicitPathExtractor. A missing entry or
// another type throws, so this must not be used on an indexer built with an empty extractor list.
const LLMPathExtractor& model_extractor(const LlamaIndexGraphRAGIndexer& indexer) {
    return dynamic_cast<const LLMPathExtractor&>(*indexer.index().kg_extractors().at(1));
}

}  // namespace

TEST_F(LlamaIndexIndexer, IndexesAndDeletesExactlyWhatAFileWrote) {
    LlamaIndexGraphRAGIndexer indexer(llama_store());
    Value file_a = Value::array({chunk("Alice WORKS_AT Acme", "a1"), chunk("Bob KNOWS Alice", "a2")});
    EXPECT_EQ(indexer.index_file_chunks(file_a, "A"), Value::parse(R"({"success": true, "error_message": "", "total": 2})"));
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({chunk("Alice LIVES_IN Paris", "b1", "B")}), "B")["success"]);
    EXPECT_EQ(graph->counts().chunks, 3u);
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Acme", "Alice", "Bob", "Paris"}));
    // Node ids are fresh UUIDs, not the chunks' chunk_id; plain stores get only the document id.
    EXPECT_TRUE(graph->existing_chunks({"a1", "a2", "b1"}).empty());
    // Entities come back in name order here, so the first one is Acme.
    const auto acme = graph->entities()[0];
    EXPECT_EQ(acme.embedding.size(), 32u);
    EXPECT_EQ(acme.label, "ORG");
    // Entities and relations record the node they were drawn from, which links them back to a
    // chunk.
    const auto source = acme.properties["triplet_source_id"].get<std::string>();
    // A UUID written with its hyphens is 36 characters long.
    EXPECT_EQ(source.size(), 36u);
    // This data store was made without keep_metadata, so the chunk's source, type and other keys
    // are not stored.
    EXPECT_EQ(graph->get_chunk(source)->metadata, Value({{"document_id", "A"}}));
    EXPECT_EQ(graph->get_chunk(source)->document_id, "A");
    for (const auto& r : graph->relations())
        if (r.label == "WORKS_AT") {
            EXPECT_EQ(r.properties["triplet_source_id"], Value(source));
        }

    // Indexing again replaces the file's nodes: new ids, the same count.
    EXPECT_EQ(indexer.index_file_chunks(file_a, "A")["total"], 2);
    // Still two nodes for A and one for B, although those of A are new ones.
    EXPECT_EQ(graph->counts().chunks, 3u);
    EXPECT_FALSE(graph->get_chunk(source));
    EXPECT_EQ(indexer.delete_file_chunks("A"), Value::parse(R"({"success": true, "error_message": ""})"));
    // Alice stays because file B mentions her too.
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Alice", "Paris"}));
    EXPECT_EQ(graph->counts().chunks, 1u);
    EXPECT_EQ(indexer.index_file_chunks(Value::array(), "A")["total"], 0);
    // The empty id is refused, and the count below shows that B's chunk was not touched.
    EXPECT_FALSE(indexer.delete_file_chunks("")["success"]);
    EXPECT_EQ(graph->counts().chunks, 1u);
}

// Strict mode holds only if entity types or a non-empty schema are given and the caller brings no
// extractors; otherwise the indexer warns and falls back.
TEST_F(LlamaIndexIndexer, ConstructionChoosesModeModelsAndExtractors) {
    const Value null;
    zanth_core::LogCapture logs;
    struct Case {
        const char* name;
        LlamaOptions options;
        std::vector<std::string> kinds;
        bool strict;
        bool fallback_warning;
    };
    // Starts from options with strict_mode on and applies one change, so a row shows only what
    // differs.
    auto with = [](auto set) {
        LlamaOptions o;
        o.strict_mode = true;
        set(o);
        return o;
    };
    const std::vector<std::string> dynamic = {"ImplicitPathExtractor", "DynamicLLMPathExtractor"};
    const std::vector<std::string> schema = {"ImplicitPathExtractor", "SchemaLLMPathExtractor"};
    // The schema is not even checked outside strict mode, so a malformed one passes there. A list
    // of extractors from the caller replaces the default pair even when it is empty.
    const std::vector<Case> cases = {
        {"relation types alone", with([](LlamaOptions& o) { o.allowed_relation_types = std::vector<std::string>{"R"}; }), dynamic, false, true},
        {"empty schema without entity types",
         with([](LlamaOptions& o) { o.kg_validation_schema = Value::object(); }), dynamic, false, true},
        {"entity types", with([](LlamaOptions& o) { o.allowed_entity_types = std::vector<std::string>{"PERSON"}; }), schema, true, false},
        {"schema alone", with([](LlamaOptions& o) { o.kg_validation_schema = Value{{"PERSON", Value::array({"R"})}}; }),
         schema, true, false},
        {"dynamic ignores a malformed schema", [] {
             LlamaOptions o;
             o.kg_validation_schema = Value{{"PERSON", 3}};
             return o;
         }(), dynamic, false, false},
        {"host extractors", with([](LlamaOptions& o) { o.kg_extractors = PropertyGraphIndex::Extractors{}; }), {}, false,
         true},
    };
    for (const auto& c : cases) {
        // Cleared per row, since a warning left by an earlier row would count for this one.
        logs.clear();
        LlamaIndexGraphRAGIndexer indexer(llama_store(), c.options);
        EXPECT_EQ(extractor_kinds(indexer), c.kinds) << c.name;
        EXPECT_EQ(indexer.strict_mode(), c.strict) << c.name;
        EXPECT_EQ(logs.contains(zanth_core::LogLevel::warning, "strict_mode=True but no allowed_entity_types or "
                                                                "kg_validation_schema provided. Falling back to non-strict mode."),
                  c.fallback_warning)
            << c.name;
    }
    {
        LlamaIndexGraphRAGIndexer indexer(llama_store(), with([](LlamaOptions& o) {
                                              o.allowed_entity_types = std::vector<std::string>{"PERSON"};
                                              o.allowed_relation_types = std::vector<std::string>{};
                                          }));
        // Looks at what the extractor received, since the table above saw only its class.
        const auto& options = model_extractor(indexer).options();
        EXPECT_TRUE(options.strict);
        EXPECT_EQ(options.allowed_entity_types, std::vector<std::string>{"PERSON"});
        EXPECT_FALSE(options.allowed_relation_types.has_value());  // an empty list counts as none
        EXPECT_TRUE(options.kg_validation_schema.is_null());
    }

    // Schema errors of strict mode reach the caller.
    struct Bad {
        Value schema;
        std::string message;
    };
    // Entity types are given here, so strict mode stands and the empty schema is an error. Given
    // alone, as in the table above, the same empty schema only causes the fallback.
    for (const auto& bad : std::vector<Bad>{
             {Value::object(), "kg_validation_schema cannot be empty"},
             {Value{{"PLACE", Value::array()}},
              "kg_validation_schema contains entity types not in allowed_entity_types: ['PLACE']"}}) {
        try {
            LlamaIndexGraphRAGIndexer refused(llama_store(), with([&](LlamaOptions& o) {
                                          o.allowed_entity_types = std::vector<std::string>{"PERSON"};
                                          o.kg_validation_schema = bad.schema;
                                      }));
            ADD_FAILURE() << bad.message;
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), bad.message);
        }
    }

    // Models: the store's win over the deprecated arguments; without an embedder nothing is embedded.
    logs.clear();
    auto other_lm = zt_test::triplet_invoker(server);
    LlamaOptions deprecated;
    deprecated.llama_index_llm = other_lm;
    deprecated.embed_model = embedder();
    auto full = llama_store();
    LlamaIndexGraphRAGIndexer precedence(full, deprecated);
    // Compared as pointers, so it must be the store's own model object and not an equal one.
    EXPECT_EQ(precedence.index().llm(), full->llm());
    EXPECT_EQ(precedence.index().embed_model(), full->embed_model());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "llama_index_llm parameter is deprecated. graph_store.llm takes precedence."));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "embed_model parameter is deprecated. graph_store.embed_model takes precedence."));
    logs.clear();
    // This store has no models, so the deprecated arguments are used after all, by the index and
    // by its extractor alike.
    LlamaIndexGraphRAGIndexer fallback(llama_store(false, false), deprecated);
    EXPECT_EQ(fallback.index().llm(), other_lm);
    EXPECT_EQ(model_extractor(fallback).llm(), other_lm);
    EXPECT_TRUE(fallback.index().embed_kg_nodes());
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning,
                              "Please instantiate the LLM via LlamaIndexGraphRAGDataStore instead (e.g., "
                              "LlamaIndexGraphRAGDataStore(lm_invoker=...))."));
    // With neither the store nor the options offering an embedder, node embedding is switched off
    // instead of failing.
    LlamaOptions lm_only;
    lm_only.llama_index_llm = other_lm;
    LlamaIndexGraphRAGIndexer no_embedder(llama_store(false, false), lm_only);
    EXPECT_FALSE(no_embedder.index().embed_kg_nodes());
    EXPECT_EQ(no_embedder.index().embed_model(), nullptr);

    // Further options reach the index; one it names itself is a keyword given twice.
    LlamaIndexGraphRAGIndexer extra(llama_store(), {}, {{"show_progress", true}});
    EXPECT_EQ(extra.index().kwargs().get("show_progress"), true);
    try {
        // The indexer passes llm itself, so naming it again is an error even with a null value.
        LlamaIndexGraphRAGIndexer twice(llama_store(), {}, {{"llm", nullptr}});
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "PropertyGraphIndex.from_existing() got multiple values for keyword argument 'llm'");
    }
    LlamaOptions two_workers;
    two_workers.num_workers = 2;
    EXPECT_NE(LlamaIndexGraphRAGIndexer(llama_store(), two_workers).settings(), precedence.settings());
}

TEST_F(LlamaIndexIndexer, NodesCarryChunkMetadataAndTheFileIdLast) {
    auto keeping = llama_store(true);
    LlamaIndexGraphRAGIndexer indexer(keeping);
    Value element = chunk("Alice WORKS_AT Acme", "a1");
    // These keys test the merge: coordinates is dropped, document_id gives way to the file id, the
    // metadata's structure beats the element's own "paragraph", and page is carried along.
    element["metadata"]["coordinates"] = Value::array({1, 2});
    element["metadata"]["document_id"] = "from-chunk";
    element["metadata"]["structure"] = "title";
    element["metadata"]["page"] = 3;
    // The chunk_id option names the stored node, so it can be fetched as node-1, while the
    // metadata keeps the chunk's own a1.
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({element}), "A", {{"chunk_id", "node-1"}})["success"]);
    const Value expected = {{"structure", "title"},       {"document_id", "A"},
                            {"source", "s.txt"},          {"source_type", "txt"},
                            {"loaded_datetime", "2024-01-01 00:00:00"}, {"file_id", "F"},
                            {"chunk_id", "a1"},           {"page", 3}};
    EXPECT_EQ(graph->get_chunk("node-1")->metadata, expected);
    // Chunk metadata is carried to the entities as well, not just to the node.
    EXPECT_EQ(graph->entities()[0].properties["page"], 3);
    // The option overrides the data store's keep_metadata for this one call.
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({element}), "A", {{"chunk_id", "node-2"}, {"include_metadata", false}})["success"]);
    EXPECT_EQ(graph->get_chunk("node-2")->metadata, Value({{"document_id", "A"}}));

    struct Refused {
        Value elements;
        std::string file_id;
        Kwargs kwargs;
        std::string message;
    };
    const Value two = Value::array({chunk("X R Y", "x"), chunk("Z R W", "z")});
    // The indexer supplies document_id itself, so a caller's value counts as given twice, and one
    // chunk_id cannot name two nodes.
    const std::vector<Refused> refused = {
        {two, "A", {{"chunk_id", "one"}}, "the chunk_id option names one chunk, but 2 chunks were given"},
        {two, "", {}, "file_id must be a non-empty string"},
        {two, "A", {{"document_id", "D"}},
         "LlamaIndexGraphRAGIndexer._create_text_nodes() got multiple values for keyword argument 'document_id'"},
        {Value::array({Value{{"text", "no metadata"}}}), "A", {}, "metadata"},
    };
    // File A already holds a node, so equal counts later also show that a refused replacement did
    // not remove the old content first.
    const auto before = graph->counts();
    for (const auto& r : refused) {
        Value reply = indexer.index_file_chunks(r.elements, r.file_id, r.kwargs);
        EXPECT_FALSE(reply["success"].get<bool>()) << r.message;
        EXPECT_EQ(reply["total"], 0);
        EXPECT_NE(reply["error_message"].get<std::string>().find(r.message), std::string::npos) << reply;
    }
    EXPECT_EQ(graph->counts(), before);
    EXPECT_EQ(indexer.delete_file_chunks("A", {{"document_id", "A"}})["error_message"],
              "LlamaIndexGraphRAGDataStore.delete_by_document_id() got multiple values for keyword argument 'document_id'");
    EXPECT_EQ(graph->counts(), before);
    {
        // While this scope lasts an event loop counts as running and the delete is refused; the
        // block ends the scope before the final check.
        zanth_tessel::utils::EventLoopScope running;
        EXPECT_FALSE(indexer.delete_file_chunks("A")["success"]);
    }
    EXPECT_EQ(graph->counts(), before);
}

TEST_F(LlamaIndexIndexer, FailedExtractionsAreCountedAndAllFailingIsAFailure) {
    LlamaIndexGraphRAGIndexer indexer(llama_store());
    zanth_core::LogCapture logs;
    // One unreadable answer of two: logged and counted, the other chunk's graph is written.
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({chunk("Alice WORKS_AT Acme", "a"), chunk("MALFORMED", "m")}),
                                          "A")["success"]);
    EXPECT_EQ(model_extractor(indexer).failed_extractions(), 1u);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "the model's answer is not JSON"));
    // The chunk with the unreadable answer is stored too; only its entities and relations are
    // missing.
    EXPECT_EQ(graph->counts().chunks, 2u);

    const auto before = graph->counts();
    Value all_bad = indexer.index_file_chunks(Value::array({chunk("MALFORMED", "m1"), chunk("MALFORMED too", "m2")}), "B");
    EXPECT_FALSE(all_bad["success"].get<bool>());
    EXPECT_NE(all_bad["error_message"].get<std::string>().find("the model's answer is not JSON"), std::string::npos);
    // The count runs on across calls: 1 from the first file plus 2 from this one.
    EXPECT_EQ(model_extractor(indexer).failed_extractions(), 3u);
    EXPECT_EQ(graph->counts(), before);

    // A failed model call fails the insert, logged once at error level, without the key.
    logs.clear();
    server.script({500, "", std::nullopt});
    Value failed = indexer.index_file_chunks(Value::array({chunk("X R Y", "x")}), "C");
    EXPECT_FALSE(failed["success"].get<bool>());
    const std::string message = failed["error_message"].get<std::string>();
    EXPECT_EQ(message.find("sk-test"), std::string::npos);
    // The log line and the reply share the same text, so the check for the key above covers both.
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "Failed to insert nodes: " + message));
    EXPECT_EQ(graph->counts(), before);

    using Call = void (*)(LlamaIndexGraphRAGIndexer&);
    // The stated element type turns the lambdas into function pointers, and each name is used
    // again to build the expected message.
    const std::vector<std::pair<std::string, Call>> unsupported = {
        {"get_file_chunks", [](LlamaIndexGraphRAGIndexer& i) { i.get_file_chunks("f"); }},
        {"index_chunks", [](LlamaIndexGraphRAGIndexer& i) { i.index_chunks(Value::array()); }},
        {"index_chunk", [](LlamaIndexGraphRAGIndexer& i) { i.index_chunk(chunk("x", "c")); }},
        {"get_chunk", [](LlamaIndexGraphRAGIndexer& i) { i.get_chunk("c", "f"); }},
        {"update_chunk", [](LlamaIndexGraphRAGIndexer& i) { i.update_chunk(chunk("x", "c")); }},
        {"update_chunk_metadata", [](LlamaIndexGraphRAGIndexer& i) { i.update_chunk_metadata("c", "f", Value::object()); }},
        {"delete_chunk", [](LlamaIndexGraphRAGIndexer& i) { i.delete_chunk("c", "f"); }},
    };
    for (const auto& [name, call] : unsupported) {
        try {
            call(indexer);
            ADD_FAILURE() << name;
        } catch (const NotImplementedError& e) {
            EXPECT_EQ(e.what(), name + "() is not yet implemented for LlamaIndexGraphRAGIndexer.");
        }
    }
}

TEST_F(LlamaIndexIndexer, StrictModeKeepsOnlySchemaTriplets) {
    LlamaOptions options;
    options.strict_mode = true;
    options.allowed_entity_types = std::vector<std::string>{"PERSON", "ORG"};
    // A PERSON may only have WORKS_AT, and the empty list means that no relation may start from an
    // ORG.
    options.kg_validation_schema = Value{{"PERSON", Value::array({"WORKS_AT"})}, {"ORG", Value::array()}};
    options.num_workers = 3;
    server.set_delay(0.05);
    server.gather(3);
    LlamaIndexGraphRAGIndexer indexer(llama_store(), options);
    Value elements = Value::array();
    // Each text yields two triplets, one WORKS_AT and one KNOWS. Sharing the id "c" does no harm,
    // because this indexer gives its nodes fresh ids.
    for (int i = 0; i < 6; ++i)
        elements.push_back(chunk("P" + std::to_string(i) + " WORKS_AT Acme; P" + std::to_string(i) + " KNOWS Bob", "c"));
    EXPECT_TRUE(indexer.index_file_chunks(elements, "F")["success"]);
    EXPECT_EQ(server.peak(), 3);
    for (const auto& r : graph->relations()) EXPECT_EQ(r.label, "WORKS_AT");
    // Six of the twelve triplets remain. The loop above would also pass on an empty graph, so the
    // count is needed as well.
    EXPECT_EQ(graph->counts().relations, 6u);
}

namespace {

// The texts of the chunks the graph holds for `file_id`, sorted.
std::vector<std::string> graph_file_texts(SqlPropertyGraphStore& graph, const std::string& file_id) {
    std::vector<std::string> out;
    // A chunk can be tied to its file by a link row or by its document_id, depending on the
    // indexer, so both are searched.
    for (const auto& id : graph.file_chunks(file_id))
        if (auto c = graph.get_chunk(id)) out.push_back(c->text);
    // Reads the database file directly, so this works for SQLite stores only. The query does not
    // filter by namespace: a row with this document_id would be found in any of them.
    SqliteConnection raw(graph.source());
    for (auto& row : raw.query("SELECT text FROM zt_graph_chunks WHERE document_id = $1", {file_id}))
        if (row[0]) out.push_back(*row[0]);
    // A chunk found both ways would be listed twice; sorting puts the copies side by side for
    // unique() to drop.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Ids follow the position, so doc-0 of a new version has the same id as doc-0 of the old one but
// another text. An indexer that skips ids it already holds would keep the outdated text.
Value graph_version(const std::vector<std::string>& texts, const std::string& file_id) {
    Value out = Value::array();
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(chunk(texts[i], file_id + "-" + std::to_string(i), file_id));
    return out;
}

}  // namespace

TEST_F(GraphIndexers, IndexingAFileAgainReplacesItsChunksWithEitherIndexer) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<indexer::BaseIndexer>(std::shared_ptr<SqlPropertyGraphStore>)> make;
    };
    const std::vector<Case> cases = {
        {"lightrag", [&](auto graph) { return std::make_unique<LightRAGGraphRAGIndexer>(light_rag(graph)); }},
        {"llamaindex",
         [&](auto graph) {
             return std::make_unique<LlamaIndexGraphRAGIndexer>(
                 std::make_shared<LlamaIndexGraphRAGDataStore>(graph, zt_test::triplet_invoker(server), embedder(), true));
         }},
    };
    const std::vector<std::string> first = {"Alice WORKS_AT Acme", "Bob KNOWS Alice", "Carol LIVES_IN Paris", "Dan R Eve"};
    const std::vector<std::string> second = {"Alice WORKS_AT Initech", "Bob KNOWS Carol", "Frank R Gina"};
    for (const auto& c : cases) {
        // The two cases share one database file and the same file ids, so each gets its own
        // namespace.
        auto graph = store(c.name);
        auto indexer = c.make(graph);
        ASSERT_TRUE(indexer->index_file_chunks(graph_version(first, "doc"), "doc")["success"]) << c.name;
        ASSERT_TRUE(indexer->index_file_chunks(graph_version({"Other R File"}, "other"), "other")["success"]) << c.name;
        std::vector<std::string> stored_first = first;
        std::sort(stored_first.begin(), stored_first.end());
        EXPECT_EQ(graph_file_texts(*graph, "doc"), stored_first) << c.name;

        // A changed version under the same file id: only it is stored, and the other file stays.
        ASSERT_TRUE(indexer->index_file_chunks(graph_version(second, "doc"), "doc")["success"]) << c.name;
        std::vector<std::string> expected = second;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(graph_file_texts(*graph, "doc"), expected) << c.name;
        // Three chunks of the new version and one of the other file.
        EXPECT_EQ(graph->counts().chunks, 4u) << c.name;
        // Acme, Paris, Dan and Eve came only from the first version and must be gone.
        EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Alice", "Bob", "Carol", "File", "Frank", "Gina",
                                                                  "Initech", "Other"}))
            << c.name;

        // A failing version leaves the stored one whole.
        Value failing = graph_version({"MALFORMED one", "MALFORMED two"}, "doc");
        EXPECT_FALSE(indexer->index_file_chunks(failing, "doc")["success"]) << c.name;
        EXPECT_EQ(graph_file_texts(*graph, "doc"), expected) << c.name;

        // An empty version empties the file.
        ASSERT_TRUE(indexer->index_file_chunks(Value::array(), "doc")["success"]) << c.name;
        EXPECT_TRUE(graph_file_texts(*graph, "doc").empty()) << c.name;
        // The other file's single chunk is what remains.
        EXPECT_EQ(graph->counts().chunks, 1u) << c.name;
    }
}
