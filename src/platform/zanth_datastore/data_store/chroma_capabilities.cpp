/*
 * Passes each capability call to the one ChromaDataStore it refers to, which does the embedding,
 * requests and paging. The vector side differs mainly in how it calls upsert: what may be stored
 * already, and whether the write is queued. The fulltext side picks between a paged read and a
 * full one.
 */
#include "platform/zanth_datastore/data_store/chroma_capabilities.hpp"

#include "platform/zanth_datastore/constants.hpp"
#include "platform/zanth_datastore/core/record_order.hpp"
#include "platform/zanth_datastore/data_store/chroma_data_store.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

void ChromaVectorCapability::create(const std::vector<zanth_core::Chunk>& records) { store_.upsert(records); }

// Stored::none skips the read of stored keys, so the ids must be new: under an id already stored,
// old metadata keys would survive the merge.
void ChromaVectorCapability::create_new(const std::vector<zanth_core::Chunk>& records) {
    store_.upsert(records, ChromaDataStore::Stored::none);
}

void ChromaVectorCapability::create_apart(const std::vector<zanth_core::Chunk>& records) {
    store_.upsert(records, ChromaDataStore::Stored::none, true);
}

zanth_tessel::Value ChromaVectorCapability::remove(const Filter& filters, const std::optional<std::string>&) {
    store_.remove(filters);
    return zanth_tessel::Value::object();
}

// The filter is not consulted again: the given ids alone are deleted, so a record that came to
// match later stays.
zanth_tessel::Value ChromaVectorCapability::remove_found(const Filter&, const std::vector<std::string>& ids,
                                                         const std::optional<std::string>&) {
    store_.remove_ids(ids);
    return zanth_tessel::Value::object();
}

void ChromaVectorCapability::update(const zanth_tessel::Value& update_values, const Filter& filters) {
    std::string key(CHUNK_KEYS.METADATA);
    if (!update_values.is_object() || !update_values.contains(key) || !update_values[key].is_object())
        throw zanth_tessel::ValueError("update_values must be {\"metadata\": {...}}");
    store_.update_metadata(update_values[key], filters);
}

std::vector<zanth_core::Chunk> ChromaFulltextCapability::retrieve(const Filter& filters,
                                                                  const std::optional<QueryOptions>& options) {
    // A page of a listing: the store keeps the ordered listing for the pages that follow.
    if (options && options->limit) return store_.get_page(filters, *options);
    // Reached without a limit, so all matches are read whole before ordering and slicing.
    auto records = store_.get(filters);
    apply_query_options(records, options);
    return records;
}

std::vector<zanth_core::Chunk> ChromaFulltextCapability::retrieve_metadata(const Filter& filters) {
    return store_.get_metadata(filters);
}

}  // namespace zanth_datastore
