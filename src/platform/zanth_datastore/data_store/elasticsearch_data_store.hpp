#pragma once
// ElasticsearchDataStore: a SearchDataStore that speaks Elasticsearch's REST API.
#include "platform/zanth_datastore/data_store/search_data_store.hpp"

namespace zanth_datastore {

class ElasticsearchDataStore : public SearchDataStore {
public:
    static constexpr const char* kClassName = "ElasticsearchDataStore";
    explicit ElasticsearchDataStore(const zanth_tessel::Kwargs& kwargs);
};

}  // namespace zanth_datastore
