#include "platform/zanth_datastore/data_store/opensearch_data_store.hpp"

#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

OpenSearchDataStore::OpenSearchDataStore(const zanth_tessel::Kwargs& kwargs) : SearchDataStore(kwargs, kClassName) {}

std::unique_ptr<BaseVectorCapability> OpenSearchDataStore::make_vector_capability() {
    return std::make_unique<OpenSearchVectorCapability>(*this);
}

Value OpenSearchDataStore::vector_mapping(std::size_t dimensions) const {
    return {{"type", "knn_vector"}, {"dimension", dimensions}};
}

Value OpenSearchDataStore::index_settings() const { return {{"index", {{"knn", true}}}}; }

void OpenSearchDataStore::raise_connection(const std::string& m) const { throw opensearch::ConnectionError(m); }
void OpenSearchDataStore::raise_timeout(const std::string& m) const { throw opensearch::ConnectionTimeout(m); }
void OpenSearchDataStore::raise_not_found(const std::string& m) const { throw opensearch::NotFoundError(m); }
void OpenSearchDataStore::raise_api(const std::string& m) const { throw opensearch::ApiError(m); }

}  // namespace zanth_datastore
