#pragma once
// SearchDataStore: records in one index of an Elasticsearch-style REST engine, shared by the
// Elasticsearch and OpenSearch stores, which differ in the vector mapping and their error kinds.
//
// The index is created on the first write with an explicit mapping: keyword ids, text content,
// metadata stored whole but indexed only for file_id and chunk_id (so arbitrary metadata never
// clashes with a mapping), the vector, and two sort fields kept beside the metadata ("order"
// when it is a number, and the position the chunk id ends with). Writes go through _bulk with
// refresh=wait_for and deletes and patches through _delete_by_query / _update_by_query with
// refresh, so reads see earlier writes. A 404 is a missing index: deletes raise NotFoundError,
// reads find nothing.
//
// Settings: index_name (required), url (default http://localhost:9200), api_key ("ApiKey"
// authorisation), username and password (basic authorisation), timeout (seconds, default 30).
// with_vector: em_invoker.
#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "platform/zanth_datastore/core/base_data_store.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_datastore {

class SearchDataStore;

// What sets one engine apart; the stores of both engines are otherwise the same.
struct SearchEngine {
    const char* class_name;
    // The mapping of the embedding field, and the index settings it needs.
    zanth_tessel::Value (*vector_mapping)(std::size_t dimensions);
    zanth_tessel::Value (*index_settings)();
    // The engine's own vector capability class, so callers can tell which engine they hold.
    std::unique_ptr<BaseVectorCapability> (*vector_capability)(SearchDataStore& store);
    // The exception of the engine's family for a failure (search_error).
    std::exception_ptr (*error)(SearchFailure failure, const std::string& message);
};

class SearchDataStore : public BaseDataStore {
public:
    static zanth_inference::ParameterList parameters();
    static zanth_inference::ParameterList with_vector_parameters();
    static zanth_inference::ParameterList with_fulltext_parameters();

    void with_vector(const zanth_tessel::Kwargs& kwargs) override;
    void with_fulltext(const zanth_tessel::Kwargs& kwargs) override;
    long get_size(const Filter& filters) override;

    void bulk_index(const std::vector<zanth_core::Chunk>& records);
    // `ids`: only those of the matching records go.
    zanth_tessel::Value delete_by_query(const Filter& filters, const std::optional<std::string>& conflicts,
                                        const std::vector<std::string>* ids = nullptr);
    void update_by_query(const zanth_tessel::Value& patch, const Filter& filters);
    std::vector<zanth_core::Chunk> search(const Filter& filters, const std::optional<QueryOptions>& options);

    const std::string& index_name() const { return index_name_; }

protected:
    // `engine` outlives the store (each engine's is a constant).
    SearchDataStore(const zanth_tessel::Kwargs& kwargs, const SearchEngine& engine);

private:
    [[noreturn]] void raise(SearchFailure failure, const std::string& message) const;
    zanth_tessel::net::HttpResponse send(const std::string& method, const std::string& path, const std::string& body,
                                         const char* content_type = "application/json");
    // The reply as JSON; 404 and other errors raised in the engine's kinds.
    zanth_tessel::Value checked(const zanth_tessel::net::HttpResponse& reply);
    void ensure_index(std::size_t dimensions);
    // One `_search` of `body`: its records appended to `out`, the last one's sort values in
    // `last_sort`; the number of hits.
    std::size_t search_page(const zanth_tessel::Value& body, std::vector<zanth_core::Chunk>& out,
                            zanth_tessel::Value* last_sort);

    const SearchEngine& engine_;
    std::string index_name_;
    std::string base_url_;
    zanth_tessel::net::Headers headers_;
    std::shared_ptr<zanth_tessel::net::HttpClient> http_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker_;
    std::atomic<bool> index_ready_{false};
};

// The engine query for `filters` (match_all when empty).
zanth_tessel::Value search_query(const Filter& filters);

}  // namespace zanth_datastore
