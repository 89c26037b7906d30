/*
 * Pairs one property-graph store with an extraction engine over that same store: inserts go
 * through the engine, which asks the model, while schema creation, file links and deletions go
 * straight to the store.
 */
#include "platform/zanth_datastore/graph_data_store/light_rag_data_store.hpp"

namespace zanth_datastore {

// `store` is copied into both members, so the engine and the direct calls work on one graph. The
// engine's constructor throws a ValueError on a null store, so no later method meets a null
// `store_`.
LightRAGDataStore::LightRAGDataStore(std::shared_ptr<PropertyGraphStore> store,
                                     std::shared_ptr<zanth_inference::LMInvoker> lm,
                                     std::shared_ptr<zanth_inference::BaseEMInvoker> embedder, ExtractorOptions options)
    : store_(store), engine_(store, std::make_shared<TripletExtractor>(std::move(lm), std::move(options)), std::move(embedder)) {}

void LightRAGDataStore::ensure_initialized() { store_->ensure_schema(); }

void LightRAGDataStore::insert_file_chunks(const std::string& file_id, const std::vector<std::string>& texts,
                                           const std::vector<std::string>& chunk_ids) {
    engine_.insert(texts, chunk_ids, file_id);
}

void LightRAGDataStore::map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                                             const std::vector<std::string>& chunk_ids) {
    store_->link_file(file_id, chunk_ids);
}

void LightRAGDataStore::delete_by_document_id(const std::string& file_id) { store_->delete_file(file_id); }

void LightRAGDataStore::delete_chunk(const std::string& chunk_id) { store_->delete_chunks({chunk_id}); }

}  // namespace zanth_datastore
