/*
 * Holds a store together with the optional models that callers fetch from it, makes the tables
 * ready on construction and passes deletions to the store after checking the id.
 */
#include "platform/zanth_datastore/graph_data_store/llama_index_graph_rag_data_store.hpp"

#include "support/errors.hpp"

namespace zanth_datastore {

LlamaIndexGraphRAGDataStore::LlamaIndexGraphRAGDataStore(std::shared_ptr<PropertyGraphStore> store,
                                                         std::shared_ptr<zanth_inference::LMInvoker> lm_invoker,
                                                         std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker,
                                                         bool keep_node_metadata)
    : store_(std::move(store)), llm_(std::move(lm_invoker)), embed_model_(std::move(em_invoker)),
      keep_node_metadata_(keep_node_metadata) {
    // Checked first because the next line dereferences the pointer, and graph() does so later
    // without a test of its own. The two models get no check, as either may be null.
    if (!store_) throw zanth_tessel::ValueError("LlamaIndexGraphRAGDataStore needs a store");
    store_->ensure_schema();
}

void LlamaIndexGraphRAGDataStore::delete_by_document_id(const std::string& document_id, const zanth_tessel::Kwargs&) {
    // An empty id would reach every chunk written without a document.
    if (document_id.empty()) throw zanth_tessel::ValueError("document_id must be a non-empty string");
    store_->delete_file(document_id);
}

}  // namespace zanth_datastore
