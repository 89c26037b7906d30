#pragma once
// LlamaIndexGraphRAGDataStore: a property-graph store for the LlamaIndex-style index, carrying
// the language model (`lm_invoker`) and the embedding model (`em_invoker`) that extraction and
// entity embedding use (either may be absent). Text nodes become chunks under their metadata's
// "document_id", so delete_by_document_id finds everything one document wrote. With
// `keep_node_metadata` the indexer gives text nodes the chunk's metadata; otherwise it gives
// them none beyond the document id.
#include <memory>
#include <string>

#include "platform/zanth_datastore/graph_data_store/property_graph_store.hpp"
#include "support/kwargs.hpp"

namespace zanth_inference {
class LMInvoker;
class BaseEMInvoker;
}  // namespace zanth_inference

namespace zanth_datastore {

class LlamaIndexGraphRAGDataStore {
public:
    // Creates the store's tables when they are missing.
    explicit LlamaIndexGraphRAGDataStore(std::shared_ptr<PropertyGraphStore> store,
                                         std::shared_ptr<zanth_inference::LMInvoker> lm_invoker = nullptr,
                                         std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker = nullptr,
                                         bool keep_node_metadata = false);
    virtual ~LlamaIndexGraphRAGDataStore() = default;

    const std::shared_ptr<zanth_inference::LMInvoker>& llm() const { return llm_; }
    const std::shared_ptr<zanth_inference::BaseEMInvoker>& embed_model() const { return embed_model_; }
    bool keeps_node_metadata() const { return keep_node_metadata_; }

    // Removes every chunk written under `document_id` (ValueError when empty), with its relations, mentions and the
    // entities no other chunk mentions. Further keyword options are accepted and ignored.
    virtual void delete_by_document_id(const std::string& document_id, const zanth_tessel::Kwargs& kwargs = {});

    PropertyGraphStore& graph() { return *store_; }
    const std::shared_ptr<PropertyGraphStore>& shared_graph() const { return store_; }

private:
    std::shared_ptr<PropertyGraphStore> store_;
    std::shared_ptr<zanth_inference::LMInvoker> llm_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> embed_model_;
    bool keep_node_metadata_;
};

}  // namespace zanth_datastore
