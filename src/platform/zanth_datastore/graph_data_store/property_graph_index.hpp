#pragma once
// PropertyGraphIndex: inserts text nodes into a LlamaIndex-style property graph. Each insert runs
// the extractors over the nodes in order, embeds the entities that have no embedding yet (when
// `embed_kg_nodes` and an embedding model are given), and writes the nodes as chunks with their
// entities and relations in one transaction of the store. Entities and relations carry their
// node's metadata and "triplet_source_id", the node's id. When every language-model extraction
// of a call failed, the insert fails with the first failure and nothing is written.
#include <memory>
#include <optional>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/llama_index_graph_rag_data_store.hpp"
#include "platform/zanth_datastore/graph_data_store/transform_component.hpp"
#include "support/kwargs.hpp"

namespace zanth_datastore {

class BaseVectorCapability;

class PropertyGraphIndex {
public:
    using Extractors = std::vector<std::shared_ptr<const TransformComponent>>;

    // Opens the index on what the store holds; nothing is inserted. `kwargs` are further options,
    // kept as given; one named like a parameter is a TypeError (a keyword given twice).
    static std::shared_ptr<PropertyGraphIndex> from_existing(
        std::shared_ptr<LlamaIndexGraphRAGDataStore> property_graph_store,
        std::shared_ptr<zanth_inference::LMInvoker> llm = nullptr, Extractors kg_extractors = {},
        std::shared_ptr<zanth_inference::BaseEMInvoker> embed_model = nullptr, bool embed_kg_nodes = true,
        std::shared_ptr<BaseVectorCapability> vector_store = nullptr, const zanth_tessel::Kwargs& kwargs = {});

    // With `document_id`, the nodes replace that document's earlier chunks in one transaction.
    void insert_nodes(std::vector<TextNode> nodes, const std::optional<std::string>& document_id = std::nullopt) const;

    const std::shared_ptr<LlamaIndexGraphRAGDataStore>& property_graph_store() const { return store_; }
    const std::shared_ptr<zanth_inference::LMInvoker>& llm() const { return llm_; }
    const Extractors& kg_extractors() const { return extractors_; }
    const std::shared_ptr<zanth_inference::BaseEMInvoker>& embed_model() const { return embed_model_; }
    bool embed_kg_nodes() const { return embed_kg_nodes_; }
    // Held for the host; entity embeddings live in the graph store itself.
    const std::shared_ptr<BaseVectorCapability>& vector_store() const { return vector_store_; }
    const zanth_tessel::Kwargs& kwargs() const { return kwargs_; }

    static constexpr const char* kTripletSourceKey = "triplet_source_id";

private:
    PropertyGraphIndex() = default;

    std::shared_ptr<LlamaIndexGraphRAGDataStore> store_;
    std::shared_ptr<zanth_inference::LMInvoker> llm_;
    Extractors extractors_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> embed_model_;
    bool embed_kg_nodes_ = true;
    std::shared_ptr<BaseVectorCapability> vector_store_;
    zanth_tessel::Kwargs kwargs_;
};

}  // namespace zanth_datastore
