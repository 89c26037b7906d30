#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "common/triplet_model.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/graph.hpp"
#include "zanth_tessel/indexer/graph/graphiti_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::indexer::graph;
using namespace zanth_datastore;

namespace {

Value chunk(const std::string& text, const Value& chunk_id, const std::string& file_id = "F") {
    Value metadata = {{"source", "s.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"},
                      {"file_id", file_id}};
    if (!chunk_id.is_null()) metadata["chunk_id"] = chunk_id;
    return Value{{"text", text}, {"structure", "paragraph"}, {"metadata", metadata}};
}

std::vector<std::string> entity_names(PropertyGraphStore& store) {
    std::vector<std::string> out;
    for (const auto& e : store.entities()) out.push_back(e.name);
    return out;
}

class GraphIndexers : public ::testing::Test {
protected:
    void SetUp() override { zt_test::answer_triplets(server); }
    std::shared_ptr<SqlPropertyGraphStore> store(const std::string& ns = "") {
        return open_sqlite_graph_store(dir.file("graph.db"), ns);
    }
    std::shared_ptr<zanth_inference::BaseEMInvoker> embedder() {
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
    void resolve_entities() override { BaseGraphRAGIndexer::resolve_entities(); }
};

}  // namespace

TEST(GraphIndexerBase, IsAbstractAndBaseResolveHasNoMessage) {
    static_assert(std::is_abstract_v<BaseGraphRAGIndexer>);
    static_assert(std::is_abstract_v<Partial>);
    try {
        CallsBase().resolve_entities();
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(ValidateKgSchema, ChecksShapeThenAllowedTypes) {
    using utils::validate_kg_schema;
    struct Case {
        Value schema, entities, relations;
        std::string kind, message;
    };
    const Value null;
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
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.message;
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(validate_kg_schema(Value{{"P", Value::array()}}, Value::array({"P"}), Value::array()));
    EXPECT_NO_THROW(validate_kg_schema(Value{{"P", Value::array({"R"})}}, null, null));
}

TEST_F(GraphIndexers, LightRAGIndexesAndDeletesByFileAndChunk) {
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(light_rag(graph));
    Value file_a = Value::array({chunk("Alice WORKS_AT Acme", "a1"), chunk("Bob KNOWS Alice", "a2"),
                                 chunk("Bob KNOWS Alice", "a3")});
    Value reply = indexer.index_file_chunks(file_a, "A", {{"ignored", 1}});
    EXPECT_EQ(reply, Value::parse(R"({"success": true, "error_message": "", "total": 3})"));
    EXPECT_EQ(graph->counts().chunks, 2u);  // identical texts keep the first id
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Acme", "Alice", "Bob"}));
    EXPECT_EQ(graph->entities()[0].embedding.size(), 32u);
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({chunk("Alice LIVES_IN Paris", "b1", "B")}), "B")["success"]);
    // Indexing again writes nothing new (ids already held) and deletes nothing.
    EXPECT_EQ(indexer.index_file_chunks(file_a, "A")["total"], 3);
    EXPECT_EQ(graph->counts().chunks, 3u);

    EXPECT_EQ(indexer.delete_file_chunks("A"), Value::parse(R"({"success": true, "error_message": ""})"));
    EXPECT_EQ(entity_names(*graph), (std::vector<std::string>{"Alice", "Paris"}));
    EXPECT_TRUE(indexer.delete_chunk("b1", "whatever")["success"]);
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
    server.script({500, "", std::nullopt});
    Value failed = indexer.index_file_chunks(Value::array({chunk("X R Y", "c1")}), "F");
    EXPECT_FALSE(failed["success"].get<bool>());
    EXPECT_EQ(failed["error_message"].get<std::string>().find("sk-test"), std::string::npos);
    EXPECT_EQ(graph->counts(), GraphCounts{});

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

TEST_F(GraphIndexers, LightRAGRemovesInsertedChunksWhenLinkingFails) {
    class BrokenLinks : public LightRAGDataStore {
    public:
        using LightRAGDataStore::LightRAGDataStore;
        void map_file_id_to_chunk_ids_using_graph(const std::string&, const std::vector<std::string>&) override {
            throw RuntimeError("graph link failed");
        }
    };
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(
        std::make_shared<BrokenLinks>(graph, zt_test::triplet_invoker(server), embedder(), ExtractorOptions{}));
    Value reply = indexer.index_file_chunks(Value::array({chunk("X R Y", "c1")}), "F");
    EXPECT_EQ(reply["error_message"], "graph link failed");
    EXPECT_EQ(graph->counts(), GraphCounts{});
}

TEST_F(GraphIndexers, ExtractionRunsNumWorkersCallsAtOnce) {
    server.set_delay(0.05);
    auto graph = store();
    LightRAGGraphRAGIndexer indexer(light_rag(graph, 3));
    Value elements = Value::array();
    for (int i = 0; i < 9; ++i) elements.push_back(chunk("E" + std::to_string(i) + " R T", "c" + std::to_string(i)));
    EXPECT_TRUE(indexer.index_file_chunks(elements, "F")["success"]);
    EXPECT_EQ(server.peak(), 3);
}

TEST_F(GraphIndexers, GraphitiIndexesByFileGroupsAndDeletes) {
    auto graph = store("tenant-1");
    auto graphiti = std::make_shared<GraphitiGraphRAGDataStore>(graph, "tenant-1", zt_test::triplet_invoker(server));
    GraphitiGraphRAGIndexer indexer(graphiti);
    zanth_core::LogCapture logs;

    EXPECT_EQ(indexer.index(Value::array({chunk("Alice WORKS_AT Acme", "a")}), {{"document_id", "d1"}})["total"], 1);
    EXPECT_EQ(graph->get_chunk("a")->document_id, "d1");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Indexing elements with file_id: None, document_id: d1"));
    EXPECT_THROW(indexer.index(Value::array(), {}), ValueError);

    Value mixed = Value::array({chunk("P1 R Q1", "p1", "A"), chunk("P2 R Q2", "p2", "B"), chunk("P3 R Q3", "p3", "A")});
    EXPECT_EQ(indexer.index_chunks(mixed)["total"], 3);
    EXPECT_EQ(graph->get_chunk("p3")->document_id, "A");
    Value no_file = mixed;
    no_file[1]["metadata"].erase("file_id");
    EXPECT_EQ(indexer.index_chunks(no_file)["error_message"], "Each element must have metadata with 'file_id' field");
    EXPECT_EQ(indexer.index_file_chunks(Value::array({chunk("x", nullptr)}), "A")["error_message"],
              "Element must have metadata with 'chunk_id' field");
    Value single = indexer.index_chunk(chunk("S R T", "s1", "C"));
    EXPECT_EQ(single, Value::parse(R"({"success": true, "error_message": "", "chunk_id": "s1"})"));

    EXPECT_THROW(indexer.delete_(std::nullopt), ValueError);
    EXPECT_THROW(indexer.delete_("A", "p1"), ValueError);
    EXPECT_EQ(indexer.delete_(std::nullopt, std::nullopt, "e")["error_message"],
              "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Entity deletion not supported for entity_id=e."));
    EXPECT_TRUE(indexer.delete_("A")["success"]);
    EXPECT_FALSE(graph->get_chunk("p1").has_value());
    EXPECT_TRUE(graph->get_chunk("p2").has_value());
    EXPECT_TRUE(indexer.delete_chunk("p2", "ignored")["success"]);
    EXPECT_FALSE(graph->get_chunk("p2").has_value());

    try {
        indexer.get_chunk("a", "d1");
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "get_chunk() is not yet implemented for GraphitiGraphRAGIndexer.");
    }
    auto unnamed = std::make_shared<GraphitiGraphRAGDataStore>(graph, "", zt_test::triplet_invoker(server));
    EXPECT_THROW(GraphitiGraphRAGIndexer{unnamed}, ValueError);
}
