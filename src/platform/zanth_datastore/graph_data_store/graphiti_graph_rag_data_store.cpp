/*
 * Builds graph records from chunks and hands them to the property graph store, which does the
 * writing and deleting. An insert runs in a fixed order: extract the graphs, embed their entities
 * if there is an embedder, then upsert. Since the store is written last, a failure while
 * extracting or embedding leaves it unchanged.
 */
#include "platform/zanth_datastore/graph_data_store/graphiti_graph_rag_data_store.hpp"

#include "support/errors.hpp"

namespace zanth_datastore {

GraphitiGraphRAGDataStore::GraphitiGraphRAGDataStore(std::shared_ptr<PropertyGraphStore> store, std::string index_name,
                                                     std::shared_ptr<zanth_inference::LMInvoker> lm,
                                                     std::shared_ptr<zanth_inference::BaseEMInvoker> embedder,
                                                     ExtractorOptions options)
    : store_(std::move(store)), index_name_(std::move(index_name)),
      extractor_(std::make_shared<TripletExtractor>(std::move(lm), std::move(options))), embedder_(std::move(embedder)) {
    if (!store_) throw zanth_tessel::ValueError("GraphitiGraphRAGDataStore needs a store");
    store_->ensure_schema();
}

void GraphitiGraphRAGDataStore::insert(const std::vector<zanth_core::Chunk>& chunks, const zanth_tessel::Kwargs&) {
    std::vector<GraphChunk> records;
    records.reserve(chunks.size());
    for (const auto& c : chunks) {
        // A missing or non-string `document_id` becomes an empty one: the number 7 is not turned
        // into "7". The metadata itself is kept whole beside it.
        const auto doc = c.metadata.find("document_id");
        std::string document_id = doc != c.metadata.end() && doc->is_string() ? doc->get<std::string>() : "";
        records.push_back({c.id, c.content, std::move(document_id), c.metadata});
    }
    auto graphs = extract_graphs(*extractor_, std::move(records));
    if (embedder_) embed_entities(*embedder_, graphs);
    store_->upsert(graphs);
}

// The store's file key is the document id that `insert` read from the metadata.
void GraphitiGraphRAGDataStore::delete_by_document_id(const std::string& document_id, const zanth_tessel::Kwargs&) {
    store_->delete_file(document_id);
}

void GraphitiGraphRAGDataStore::delete_by_chunk_id(const std::string& chunk_id) { store_->delete_chunks({chunk_id}); }

}  // namespace zanth_datastore
