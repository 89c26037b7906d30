/*
 * Forwards vector and full-text operations to the shared search store, which builds the requests
 * and raises the errors; only argument checks and shortcuts live here.
 */
#include "platform/zanth_datastore/data_store/search_capabilities.hpp"

#include "platform/zanth_datastore/constants.hpp"
#include "platform/zanth_datastore/data_store/search_data_store.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

void SearchVectorCapability::create(const std::vector<zanth_core::Chunk>& records) { store_.bulk_index(records); }

zanth_tessel::Value SearchVectorCapability::remove(const Filter& filters, const std::optional<std::string>& conflicts) {
    return store_.delete_by_query(filters, conflicts);
}

zanth_tessel::Value SearchVectorCapability::remove_found(const Filter& filters, const std::vector<std::string>& ids,
                                                         const std::optional<std::string>& conflicts) {
    // No ids means nothing to delete, so an empty object comes back without a request, and a
    // missing index raises nothing.
    if (ids.empty()) return zanth_tessel::Value::object();
    return store_.delete_by_query(filters, conflicts, &ids);
}

// Passes on only the inner metadata object: {"content": "x", "metadata": {"order": 2}} patches
// `order` and leaves the content as it was. The checks run in this order so that the key is read
// only once it is known to exist.
void SearchVectorCapability::update(const zanth_tessel::Value& update_values, const Filter& filters) {
    std::string key(CHUNK_KEYS.METADATA);
    if (!update_values.is_object() || !update_values.contains(key) || !update_values[key].is_object())
        throw zanth_tessel::ValueError("update_values must be {\"metadata\": {...}}");
    store_.update_by_query(update_values[key], filters);
}

std::vector<zanth_core::Chunk> SearchFulltextCapability::retrieve(const Filter& filters,
                                                                  const std::optional<QueryOptions>& options) {
    return store_.search(filters, options);
}

}  // namespace zanth_datastore
