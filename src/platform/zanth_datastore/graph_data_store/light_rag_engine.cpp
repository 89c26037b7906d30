/*
 * Turns texts into chunk graphs and writes them to the property-graph store. insert checks the
 * ids, drops repeated texts and ids already held, then runs extract_graphs and, when there is an
 * embedder, embed_entities; it writes chunks only after both have succeeded. The two free
 * functions work on plain chunk graphs and need no engine.
 */
#include "platform/zanth_datastore/graph_data_store/light_rag_engine.hpp"

#include <set>
#include <unordered_set>

#include "platform/zanth_inference/base_em_invoker.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

using zanth_tessel::ValueError;

void embed_entities(zanth_inference::BaseEMInvoker& embedder, std::vector<ChunkGraph>& graphs) {
    std::vector<std::string> names;
    // Pointers into `graphs`, kept in step with `names`, so that vector i goes back to the entity
    // that gave name i. They stay valid because no entity list changes size before the last loop.
    std::vector<GraphEntity*> targets;
    for (auto& g : graphs)
        for (auto& e : g.entities)
            if (e.embedding.empty()) {
                names.push_back(e.name);
                targets.push_back(&e);
            }
    if (names.empty()) return;
    auto vectors = embedder.embed(names);
    // Checked before anything is assigned: with too few vectors the loop below would read past the
    // end.
    if (vectors.size() != names.size()) throw zanth_tessel::RuntimeError("the embedder gave a wrong number of vectors");
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i]->embedding = std::move(vectors[i]);
}

std::vector<ChunkGraph> extract_graphs(const TripletExtractor& extractor, std::vector<GraphChunk> chunks,
                                       std::vector<std::pair<std::string, std::string>>* failures) {
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const auto& c : chunks) texts.push_back(c.text);
    auto outcomes = extractor.extract_all(texts);
    std::vector<ChunkGraph> graphs;
    graphs.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (outcomes[i].error) {
            std::string message;
            try {
                std::rethrow_exception(outcomes[i].error);
            } catch (const std::exception& e) {
                message = e.what();
            }
            if (!failures) throw ValueError("extraction failed for chunk " + chunks[i].id + ": " + message);
            // The id is copied before the next line moves the chunk away. A failed chunk still
            // yields a graph, with its text but no entities or relations, so the result keeps one
            // graph per chunk, in order.
            failures->emplace_back(chunks[i].id, message);
            graphs.push_back({std::move(chunks[i]), {}, {}});
            continue;
        }
        graphs.push_back({std::move(chunks[i]), std::move(outcomes[i].extraction.entities),
                          std::move(outcomes[i].extraction.relations)});
    }
    return graphs;
}

LightRAGEngine::LightRAGEngine(std::shared_ptr<PropertyGraphStore> store, std::shared_ptr<TripletExtractor> extractor,
                               std::shared_ptr<zanth_inference::BaseEMInvoker> embedder)
    : store_(std::move(store)), extractor_(std::move(extractor)), embedder_(std::move(embedder)) {
    if (!store_ || !extractor_) throw ValueError("LightRAGEngine needs a store and an extractor");
}

std::vector<std::string> LightRAGEngine::insert(const std::vector<std::string>& input, const std::vector<std::string>& ids,
                                                const std::optional<std::string>& file_id) {
    if (input.size() != ids.size()) throw ValueError("Number of IDs must match the number of documents");
    // Of two writers of one file, the one that started last is kept.
    const std::int64_t started = file_id ? store_->start_version() : 0;
    std::unordered_set<std::string> seen_ids;
    for (const auto& id : ids) {
        if (id.empty()) throw ValueError("IDs must be non-empty strings");
        if (!seen_ids.insert(id).second) throw ValueError("IDs must be unique");
    }
    // Identical texts: the first id is kept.
    std::vector<GraphChunk> chunks;
    std::unordered_set<std::string> seen_texts;
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (seen_texts.insert(input[i]).second) candidates.push_back(ids[i]);
    const auto held = store_->existing_chunks(candidates);
    std::set<std::string> held_set(held.begin(), held.end());
    // The file's own chunks are replaced, not skipped: its new version may change their texts.
    if (file_id)
        for (const auto& own : store_->file_chunks(*file_id)) held_set.erase(own);
    // The second pass must pick the same first occurrence of each text as the pass that gathered
    // `candidates`; without the reset every text would count as a repeat.
    seen_texts.clear();
    std::vector<std::string> written;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Texts a, a, b under ids 1, 2, 3, with 3 held and not the file's own: 2 repeats a text
        // and 3 is held, so only 1 is written. A repeat whose first id is held is dropped as well.
        if (!seen_texts.insert(input[i]).second || held_set.count(ids[i])) continue;
        chunks.push_back({ids[i], input[i], "", zanth_tessel::Value::object()});
        written.push_back(ids[i]);
    }
    std::vector<ChunkGraph> graphs;
    if (!chunks.empty()) graphs = extract_graphs(*extractor_, std::move(chunks));
    if (embedder_) embed_entities(*embedder_, graphs);
    // Called even when no chunk is left to write, since the file's earlier chunks and links may
    // still have to change. It gets all of `ids`, the skipped ones too, so that the file is linked
    // to them.
    if (file_id) store_->replace_file(*file_id, graphs, ids, started);
    else if (!graphs.empty()) store_->upsert(graphs);
    return written;
}

}  // namespace zanth_datastore
