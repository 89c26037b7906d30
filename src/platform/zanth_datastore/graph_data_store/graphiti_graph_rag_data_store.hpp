#pragma once
// GraphitiGraphRAGDataStore: chunks become episodes of a knowledge graph in one namespace
// (`index_name`, the group id): each chunk's entities and relations are extracted by the model
// and written with the chunk under its metadata's "document_id"; entities of the same name are
// one entity (resolution by name).
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/graph_data_store/light_rag_engine.hpp"
#include "support/kwargs.hpp"

namespace zanth_datastore {

class GraphitiGraphRAGDataStore {
public:
    // `store` works inside the namespace `index_name` (see open_sqlite_graph_store).
    GraphitiGraphRAGDataStore(std::shared_ptr<PropertyGraphStore> store, std::string index_name,
                              std::shared_ptr<zanth_inference::LMInvoker> lm,
                              std::shared_ptr<zanth_inference::BaseEMInvoker> embedder = nullptr,
                              ExtractorOptions options = {});
    virtual ~GraphitiGraphRAGDataStore() = default;

    const std::string& index_name() const { return index_name_; }
    // Extracts every chunk, then writes them all in one transaction.
    virtual void insert(const std::vector<zanth_core::Chunk>& chunks, const zanth_tessel::Kwargs& kwargs = {});
    virtual void delete_by_document_id(const std::string& document_id, const zanth_tessel::Kwargs& kwargs = {});
    virtual void delete_by_chunk_id(const std::string& chunk_id);

    PropertyGraphStore& store() { return *store_; }

private:
    std::shared_ptr<PropertyGraphStore> store_;
    std::string index_name_;
    std::shared_ptr<TripletExtractor> extractor_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> embedder_;
};

}  // namespace zanth_datastore
