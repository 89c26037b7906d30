/*
 * Gives the shared SearchDataStore what it needs to work with Elasticsearch. The vector field
 * mapping, index settings, vector capability and error types are gathered in one constant, which
 * the constructor passes to the base class along with the caller's options.
 */
#include "platform/zanth_datastore/data_store/elasticsearch_data_store.hpp"

#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

namespace {

Value elasticsearch_vector_mapping(std::size_t dimensions) {
    return {{"type", "dense_vector"}, {"dims", dimensions}, {"index", true}, {"similarity", "cosine"}};
}

// Empty, since a dense_vector field needs no switch on the index itself.
Value elasticsearch_index_settings() { return Value::object(); }

std::unique_ptr<BaseVectorCapability> elasticsearch_vector_capability(SearchDataStore& store) {
    return std::make_unique<ElasticsearchVectorCapability>(store);
}

// The entries go by position, so their order must stay the one SearchEngine declares.
const SearchEngine kElasticsearchEngine{
    ElasticsearchDataStore::kClassName, &elasticsearch_vector_mapping, &elasticsearch_index_settings,
    &elasticsearch_vector_capability,
    &search_error<elasticsearch::ConnectionError, elasticsearch::ConnectionTimeout, elasticsearch::NotFoundError,
                  elasticsearch::ApiError>};

}  // namespace

ElasticsearchDataStore::ElasticsearchDataStore(const zanth_tessel::Kwargs& kwargs)
    : SearchDataStore(kwargs, kElasticsearchEngine) {}

}  // namespace zanth_datastore
