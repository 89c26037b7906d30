#pragma once
// LightRAGDataStore: a LightRAG-style engine on a property-graph store, with the file-to-chunk
// mapping and the deletions the graph indexer asks for. The host builds it with its model, its
// embedder and its store (SQLite or PostgreSQL).
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/light_rag_engine.hpp"

namespace zanth_datastore {

class LightRAGDataStore {
public:
    LightRAGDataStore(std::shared_ptr<PropertyGraphStore> store, std::shared_ptr<zanth_inference::LMInvoker> lm,
                      std::shared_ptr<zanth_inference::BaseEMInvoker> embedder = nullptr, ExtractorOptions options = {});
    virtual ~LightRAGDataStore() = default;

    // Creates the store's tables; safe to call again.
    virtual void ensure_initialized();
    virtual LightRAGEngine& instance() { return engine_; }
    // The engine's insert of `texts` under `chunk_ids` in place of the file's earlier chunks, with
    // the file's links to them, in one transaction: a failure or a crash leaves the earlier
    // version whole, and nothing that deletion by file cannot reach.
    virtual void insert_file_chunks(const std::string& file_id, const std::vector<std::string>& texts,
                                    const std::vector<std::string>& chunk_ids);
    // Links the file to its chunks in the graph, so that delete_by_document_id finds them.
    virtual void map_file_id_to_chunk_ids_using_graph(const std::string& file_id, const std::vector<std::string>& chunk_ids);
    // Removes every chunk linked to the file, with what they wrote. An empty id is a ValueError
    // (the engine writes its chunks without a document id).
    virtual void delete_by_document_id(const std::string& file_id);
    // Removes one chunk with what it wrote (the engine's `delete`).
    virtual void delete_chunk(const std::string& chunk_id);

    PropertyGraphStore& store() { return *store_; }

private:
    std::shared_ptr<PropertyGraphStore> store_;
    LightRAGEngine engine_;
};

}  // namespace zanth_datastore
