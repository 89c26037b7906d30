#include "platform/zanth_datastore/data_store/elasticsearch_data_store.hpp"

#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

ElasticsearchDataStore::ElasticsearchDataStore(const zanth_tessel::Kwargs& kwargs) : SearchDataStore(kwargs, kClassName) {}

std::unique_ptr<BaseVectorCapability> ElasticsearchDataStore::make_vector_capability() {
    return std::make_unique<ElasticsearchVectorCapability>(*this);
}

Value ElasticsearchDataStore::vector_mapping(std::size_t dimensions) const {
    return {{"type", "dense_vector"}, {"dims", dimensions}, {"index", true}, {"similarity", "cosine"}};
}

Value ElasticsearchDataStore::index_settings() const { return Value::object(); }

void ElasticsearchDataStore::raise_connection(const std::string& m) const { throw elasticsearch::ConnectionError(m); }
void ElasticsearchDataStore::raise_timeout(const std::string& m) const { throw elasticsearch::ConnectionTimeout(m); }
void ElasticsearchDataStore::raise_not_found(const std::string& m) const { throw elasticsearch::NotFoundError(m); }
void ElasticsearchDataStore::raise_api(const std::string& m) const { throw elasticsearch::ApiError(m); }

}  // namespace zanth_datastore
