#pragma once
// GraphitiGraphRAGIndexer: hands chunks to a Graphiti-style graph data store and deletes them by
// file or by chunk. Writes and deletions answer response dictionaries; get_file_chunks,
// get_chunk, update_chunk and update_chunk_metadata are not implemented. Nothing is deleted
// before a file is indexed again.
#include <memory>
#include <optional>

#include "platform/zanth_datastore/graph_data_store/graphiti_graph_rag_data_store.hpp"
#include "zanth_tessel/indexer/graph/graph_rag_indexer.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::indexer::graph {

class GraphitiGraphRAGIndexer : public BaseGraphRAGIndexer {
public:
    // ValueError when the store's index_name (its namespace) is empty.
    explicit GraphitiGraphRAGIndexer(std::shared_ptr<zanth_datastore::GraphitiGraphRAGDataStore> graph_store);

    // Indexes under the option "file_id", else "document_id" (ValueError when both are empty).
    Value index(const Value& elements, const Kwargs& kwargs = {});
    // Exactly one of the three (ValueError otherwise); entity deletion is not supported.
    Value delete_(const std::optional<std::string>& file_id, const std::optional<std::string>& chunk_id = std::nullopt,
                  const std::optional<std::string>& entity_id = std::nullopt, const Kwargs& kwargs = {});
    void resolve_entities() override {}

    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs = {}) override;
    Value get_file_chunks(const std::string& file_id, int page = 0, int size = 20, const Kwargs& kwargs = {}) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value update_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs = {}) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;

private:
    std::vector<zanth_core::Chunk> _create_chunks(const std::vector<model::Element>& elements,
                                                  const std::string& file_id) const;

    std::shared_ptr<zanth_datastore::GraphitiGraphRAGDataStore> graph_store_;
};

}  // namespace zanth_tessel::indexer::graph
