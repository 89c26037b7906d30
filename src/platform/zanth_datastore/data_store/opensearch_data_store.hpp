#pragma once
// OpenSearchDataStore: a SearchDataStore that speaks OpenSearch's REST API.
#include "platform/zanth_datastore/data_store/search_data_store.hpp"

namespace zanth_datastore {

class OpenSearchDataStore : public SearchDataStore {
public:
    static constexpr const char* kClassName = "OpenSearchDataStore";
    explicit OpenSearchDataStore(const zanth_tessel::Kwargs& kwargs);
};

}  // namespace zanth_datastore
