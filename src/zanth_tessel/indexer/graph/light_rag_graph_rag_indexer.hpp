#pragma once
// LightRAGGraphRAGIndexer: writes the chunks of one file into a LightRAG-style engine, links the
// file to its chunks in the store's graph, and deletes by file or by chunk. Six operations of the
// contract are not implemented. Keyword options are accepted and ignored.
#include <memory>

#include "platform/zanth_datastore/graph_data_store/light_rag_data_store.hpp"
#include "zanth_tessel/indexer/graph/graph_rag_indexer.hpp"

namespace zanth_tessel::indexer::graph {

class LightRAGGraphRAGIndexer : public BaseGraphRAGIndexer {
public:
    // Initialises the store (its failure reaches the caller).
    explicit LightRAGGraphRAGIndexer(std::shared_ptr<zanth_datastore::LightRAGDataStore> graph_store);

    void resolve_entities() override {}
    // Every chunk must carry a non-empty chunk_id (checked before the insert). The insert and the
    // file's links are one transaction of the store, so nothing is left that deletion by file
    // cannot reach.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value get_file_chunks(const std::string& file_id, int page = 0, int size = 20, const Kwargs& kwargs = {}) override;
    // An empty file id is refused (ValueError in the reply).
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs = {}) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value update_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs = {}) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;

private:
    std::shared_ptr<zanth_datastore::LightRAGDataStore> graph_store_;
};

}  // namespace zanth_tessel::indexer::graph
