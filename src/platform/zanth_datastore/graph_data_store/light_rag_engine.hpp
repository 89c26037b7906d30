#pragma once
// LightRAGEngine: takes texts under ids, extracts their knowledge graph through the model and
// writes texts, entities (with embeddings when an embedder is given) and relations into the
// property-graph store in one transaction.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/property_graph_store.hpp"
#include "platform/zanth_datastore/graph_data_store/triplet_extractor.hpp"

namespace zanth_inference {
class BaseEMInvoker;
}

namespace zanth_datastore {

class LightRAGEngine {
public:
    LightRAGEngine(std::shared_ptr<PropertyGraphStore> store, std::shared_ptr<TripletExtractor> extractor,
                   std::shared_ptr<zanth_inference::BaseEMInvoker> embedder = nullptr);

    // ValueError "Number of IDs must match the number of documents", "IDs must be unique" or
    // "IDs must be non-empty strings" before anything is extracted. Of identical texts the first
    // id is kept; ids already stored are skipped. Any failed extraction fails the whole insert
    // (ValueError naming the chunk) and nothing is written. With `file_id`, the write replaces
    // the file's earlier chunks (its own ids are not skipped) and links the file to every id
    // given, in one transaction. The ids written.
    std::vector<std::string> insert(const std::vector<std::string>& input, const std::vector<std::string>& ids,
                                    const std::optional<std::string>& file_id = std::nullopt);

    PropertyGraphStore& store() { return *store_; }
    const std::shared_ptr<PropertyGraphStore>& shared_store() const { return store_; }

private:
    std::shared_ptr<PropertyGraphStore> store_;
    std::shared_ptr<TripletExtractor> extractor_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> embedder_;
};

// Embeds the entities of `graphs` that have no embedding yet (one call for all of them).
void embed_entities(zanth_inference::BaseEMInvoker& embedder, std::vector<ChunkGraph>& graphs);

// Runs the extractor over `chunks` and gives their graphs; the first failure is rethrown as a
// ValueError "extraction failed for chunk ID: ..." unless `failures` collects them instead.
std::vector<ChunkGraph> extract_graphs(const TripletExtractor& extractor, std::vector<GraphChunk> chunks,
                                       std::vector<std::pair<std::string, std::string>>* failures = nullptr);

}  // namespace zanth_datastore
