#pragma once
// ChromaDataStore: records in one Chroma collection over Chroma's v2 HTTP API. The collection
// is got or created on first use. Records are upserted with embeddings computed here by the
// store's embedding invoker; filters become Chroma "where" clauses; ordering and paging of reads
// are done here, since Chroma's get has no sort and Chroma counts only whole collections.
//
// Paged reads: the first page of an ordered listing fetches the matching records once and keeps
// them sorted; the following pages and counts of the same filter are served from that listing,
// so reading a file page by page costs one fetch, not one per page. The listing is dropped by
// any write through this store and after kListingSeconds (writes by others show after that).
//
// Settings: collection_name (required), url (default http://localhost:8000), tenant, database,
// api_key (sent as "x-chroma-token"), timeout (seconds, default 30). with_vector: em_invoker.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/zanth_datastore/core/base_data_store.hpp"
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_datastore {

class ChromaDataStore : public BaseDataStore {
public:
    static constexpr const char* kClassName = "ChromaDataStore";
    explicit ChromaDataStore(const zanth_tessel::Kwargs& kwargs);
    static zanth_inference::ParameterList parameters();
    static zanth_inference::ParameterList with_vector_parameters();
    static zanth_inference::ParameterList with_fulltext_parameters();

    void with_vector(const zanth_tessel::Kwargs& kwargs) override;
    void with_fulltext(const zanth_tessel::Kwargs& kwargs) override;
    long get_size(const Filter& filters) override;

    // The operations the capabilities are made of.
    void upsert(const std::vector<zanth_core::Chunk>& records);
    // Matching records with content and metadata (decoded), in Chroma's order.
    std::vector<zanth_core::Chunk> get(const Filter& filters);
    void remove(const Filter& filters);
    void update_metadata(const zanth_tessel::Value& patch, const Filter& filters);
    // Matching records ordered by `order_by` and sliced as `options` say, from the kept listing
    // when it is fresh.
    std::vector<zanth_core::Chunk> get_page(const Filter& filters, const QueryOptions& options);

    static constexpr double kListingSeconds = 5.0;

    const std::string& collection_name() const { return collection_name_; }

private:
    std::string collection_url(const std::string& operation);
    std::string collection_id();
    zanth_tessel::Value post(const std::string& operation, const zanth_tessel::Value& body);
    zanth_tessel::Value post_text(const std::string& operation, const std::string& body);
    zanth_tessel::Value read_reply(const zanth_tessel::net::HttpResponse& reply);
    zanth_tessel::Value existing_metadata(const std::vector<std::string>& ids);

    struct Listing {
        std::string key;  // where clause and order
        std::chrono::steady_clock::time_point made;
        std::shared_ptr<const std::vector<zanth_core::Chunk>> records;
    };
    // The kept listing for `key` when fresh, else null.
    std::shared_ptr<const std::vector<zanth_core::Chunk>> fresh_listing(const std::string& key);
    void drop_listing();

    std::string collection_name_;
    std::string base_url_;
    zanth_tessel::net::Headers headers_;
    std::shared_ptr<zanth_tessel::net::HttpClient> http_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker_;
    std::mutex mutex_;
    std::optional<std::string> collection_id_;
    std::mutex listing_mutex_;
    Listing listing_;
    // Bumped by every write; a fetch that a write overlapped is not kept.
    std::uint64_t generation_ = 0;
};

// A Chroma "where" clause for `filters`; null for an empty filter.
zanth_tessel::Value chroma_where(const Filter& filters);

}  // namespace zanth_datastore
