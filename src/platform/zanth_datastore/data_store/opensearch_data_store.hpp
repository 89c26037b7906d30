#pragma once
// OpenSearchDataStore: a SearchDataStore that speaks OpenSearch's REST API.
#include "platform/zanth_datastore/data_store/search_data_store.hpp"

namespace zanth_datastore {

class OpenSearchDataStore : public SearchDataStore {
public:
    static constexpr const char* kClassName = "OpenSearchDataStore";
    explicit OpenSearchDataStore(const zanth_tessel::Kwargs& kwargs);

protected:
    std::unique_ptr<BaseVectorCapability> make_vector_capability() override;
    zanth_tessel::Value vector_mapping(std::size_t dimensions) const override;
    zanth_tessel::Value index_settings() const override;
    [[noreturn]] void raise_connection(const std::string& message) const override;
    [[noreturn]] void raise_timeout(const std::string& message) const override;
    [[noreturn]] void raise_not_found(const std::string& message) const override;
    [[noreturn]] void raise_api(const std::string& message) const override;
};

}  // namespace zanth_datastore
