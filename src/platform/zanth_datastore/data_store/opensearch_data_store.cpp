/*
 * Gives the shared SearchDataStore what it needs to work with OpenSearch. The mapping, settings,
 * capability and error types sit in one constant that the constructor passes on with the caller's
 * options.
 */
#include "platform/zanth_datastore/data_store/opensearch_data_store.hpp"

#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

namespace {

Value opensearch_vector_mapping(std::size_t dimensions) {
    return {{"type", "knn_vector"}, {"dimension", dimensions}};
}

// The knn_vector mapping depends on this index setting: without it OpenSearch builds no
// nearest-neighbour structures for the field.
Value opensearch_index_settings() { return {{"index", {{"knn", true}}}}; }

std::unique_ptr<BaseVectorCapability> opensearch_vector_capability(SearchDataStore& store) {
    return std::make_unique<OpenSearchVectorCapability>(store);
}

const SearchEngine kOpenSearchEngine{
    OpenSearchDataStore::kClassName, &opensearch_vector_mapping, &opensearch_index_settings, &opensearch_vector_capability,
    &search_error<opensearch::ConnectionError, opensearch::ConnectionTimeout, opensearch::NotFoundError,
                  opensearch::ApiError>};

}  // namespace

OpenSearchDataStore::OpenSearchDataStore(const zanth_tessel::Kwargs& kwargs)
    : SearchDataStore(kwargs, kOpenSearchEngine) {}

}  // namespace zanth_datastore
