#pragma once
// LlamaIndexGraphRAGIndexer: writes chunks into a LlamaIndex-style property graph whose entities
// and relations a language model extracts, freely (dynamic mode, the default: the allowed types
// are hints) or bound to declared types and a validation schema (strict mode). Serves
// index_file_chunks and delete_file_chunks; the seven other contract operations are not
// implemented. Nothing is deleted before a file is indexed again.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/property_graph_index.hpp"
#include "zanth_tessel/indexer/graph/graph_rag_indexer.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::indexer::graph {

struct LlamaIndexGraphRAGIndexerOptions {
    // Deprecated: used only when the store carries no language model.
    std::shared_ptr<zanth_inference::LMInvoker> llama_index_llm;
    std::optional<std::vector<std::string>> allowed_entity_types;
    std::optional<std::vector<std::string>> allowed_relation_types;
    // Null, or {entity type: [relation types]} (checked by validate_kg_schema in strict mode).
    Value kg_validation_schema;
    bool strict_mode = false;
    // The host's own extractors, used exactly as given (an empty list included).
    std::optional<zanth_datastore::PropertyGraphIndex::Extractors> kg_extractors;
    // Deprecated: used only when the store carries no embedding model.
    std::shared_ptr<zanth_inference::BaseEMInvoker> embed_model;
    std::shared_ptr<zanth_datastore::BaseVectorCapability> vector_store;
    int max_triplets_per_chunk = 10;
    int num_workers = 4;
};

class LlamaIndexGraphRAGIndexer : public BaseGraphRAGIndexer {
public:
    using Options = LlamaIndexGraphRAGIndexerOptions;

    // `kwargs` go unchanged to PropertyGraphIndex::from_existing (one named like its own
    // parameters is a TypeError). Schema errors, a store without models when an extractor needs
    // one, and extractor construction errors reach the caller.
    LlamaIndexGraphRAGIndexer(std::shared_ptr<zanth_datastore::LlamaIndexGraphRAGDataStore> graph_store,
                              Options options = {}, const Kwargs& kwargs = {});

    void resolve_entities() override {}

    // Options: "include_metadata" (default true) and "chunk_id" (the id of the one chunk given;
    // every other node gets a random UUID). Every node carries "document_id" = `file_id`, which
    // must not be empty.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs = {}) override;
    // Deletes everything written under `file_id`; options go to the store.
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs = {}) override;

    Value get_file_chunks(const std::string& file_id, int page = 0, int size = 20, const Kwargs& kwargs = {}) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs = {}) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value update_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs = {}) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;

    Value settings() const override;

    const zanth_datastore::PropertyGraphIndex& index() const { return *index_; }
    bool strict_mode() const { return strict_mode_; }

private:
    static zanth_datastore::PropertyGraphIndex::Extractors _build_kg_extractors(
        const std::shared_ptr<zanth_inference::LMInvoker>& llama_index_llm,
        const std::optional<std::vector<std::string>>& allowed_entity_types,
        const std::optional<std::vector<std::string>>& allowed_relation_types, const Value& kg_validation_schema,
        bool strict_mode, int max_triplets_per_chunk, int num_workers);
    std::vector<zanth_datastore::TextNode> _create_text_nodes(const std::vector<model::Element>& elements,
                                                              bool include_metadata = true,
                                                              const std::optional<std::string>& document_id = {},
                                                              const std::optional<std::string>& chunk_id = {}) const;
    // With `file_id`, the nodes replace the file's earlier ones.
    void _insert_nodes(std::vector<zanth_datastore::TextNode> nodes,
                       const std::optional<std::string>& file_id = std::nullopt) const;

    std::shared_ptr<zanth_datastore::PropertyGraphIndex> index_;
    std::shared_ptr<zanth_datastore::LlamaIndexGraphRAGDataStore> graph_store_;
    bool strict_mode_ = false;
    Value settings_;
};

}  // namespace zanth_tessel::indexer::graph
