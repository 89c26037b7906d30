#pragma once
#include <string>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::indexer {

// An indexer stores chunks and manages them per file and per chunk. Write, update and delete
// operations answer a status reply {"success", "error_message", ...}; reads let storage errors
// through.
class BaseIndexer : public Component {
public:
    // Replaces the file's chunks with `elements`; reply with "total".
    virtual Value index_file_chunks(const Value& elements, const std::string& file_id,
                                    const Kwargs& kwargs = {}) = 0;
    // {"chunks": [...], "pagination": {"page", "size", "total_chunks", "total_pages",
    // "has_next", "has_previous"}}, page counted from 0.
    virtual Value get_file_chunks(const std::string& file_id, int page = 0, int size = 20,
                                  const Kwargs& kwargs = {}) = 0;
    virtual Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs = {}) = 0;
    // Inserts or overwrites, deleting nothing first; reply with "total".
    virtual Value index_chunks(const Value& elements, const Kwargs& kwargs = {}) = 0;
    // Reply with "chunk_id"; neighbours' previous/next links are left alone.
    virtual Value index_chunk(const Value& element, const Kwargs& kwargs = {}) = 0;
    // The chunk, or null when it does not exist.
    virtual Value get_chunk(const std::string& chunk_id, const std::string& file_id,
                            const Kwargs& kwargs = {}) = 0;
    // Replaces text and metadata of the chunk the element's chunk_id names; reply with "chunk_id".
    virtual Value update_chunk(const Value& element, const Kwargs& kwargs = {}) = 0;
    // Patches the given metadata keys.
    virtual Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                        const Value& metadata, const Kwargs& kwargs = {}) = 0;
    virtual Value delete_chunk(const std::string& chunk_id, const std::string& file_id,
                               const Kwargs& kwargs = {}) = 0;
};

}  // namespace zanth_tessel::indexer
