/*
 * Numbers a finished chunk list and links its neighbours in one pass. Ids follow from positions
 * alone, so chunks must not be added, removed or reordered afterwards.
 */
#include "zanth_tessel/chunker/chunk_relations.hpp"

namespace zanth_tessel::chunker {

void link_chunks(std::vector<model::Element>& chunks, const std::string& file_id,
                 const std::string& base_chunk_id) {
    auto id_at = [&base_chunk_id](std::size_t position) { return base_chunk_id + "-" + std::to_string(position); };
    const std::size_t total = chunks.size();
    for (std::size_t i = 0; i < total; ++i) {
        model::ElementMetadata& metadata = chunks[i].metadata;
        metadata.set("file_id", file_id);
        // Of three chunks, the middle one (i = 1) gets an id ending in -2, a previous link to -1
        // and a next link to -3.
        metadata.set("chunk_id", id_at(i + 1));
        metadata.set("previous_chunk", i > 0 ? Value(id_at(i)) : Value(nullptr));
        metadata.set("next_chunk", i + 1 < total ? Value(id_at(i + 2)) : Value(nullptr));
        metadata.set("parent_chunk", nullptr);
        metadata.set("children_chunk", nullptr);
    }
}

}  // namespace zanth_tessel::chunker
