#pragma once
// ChromaDataStore: records in one Chroma collection over Chroma's v2 HTTP API. The collection
// is got or created on first use. Records are upserted with embeddings computed here by the
// store's embedding invoker; filters become Chroma "where" clauses; ordering and paging of reads
// are done here, since Chroma's get has no sort and Chroma counts only whole collections.
//
// Paged reads: Chroma's get cannot sort, so a page of an ordered listing fetches the metadata of
// the matching records, orders and slices them here, then fetches the page's records whole.
// Nothing read is kept past the call: every read shows the writes of other stores, threads and
// processes.
//
// Settings: collection_name (required), url (default http://localhost:8000), tenant, database,
// api_key (sent as "x-chroma-token"), timeout (seconds, default 30). with_vector: em_invoker.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/zanth_datastore/core/base_data_store.hpp"
#include "platform/zanth_datastore/data_store/chroma_read_combiner.hpp"
#include "platform/zanth_datastore/data_store/chroma_write_combiner.hpp"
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
    // What of the records may be stored already: `some` is replaced whole (a read of their
    // stored keys first, since Chroma's upsert merges metadata); `none` is written as it is.
    enum class Stored { some, none };
    // `apart`: sent at once in a request of its own, not queued behind the writes in flight.
    void upsert(const std::vector<zanth_core::Chunk>& records, Stored stored = Stored::some, bool apart = false);
    // Matching records with content and metadata (decoded), in Chroma's order.
    std::vector<zanth_core::Chunk> get(const Filter& filters);
    // Likewise without their contents.
    std::vector<zanth_core::Chunk> get_metadata(const Filter& filters);
    void remove(const Filter& filters);
    void remove_ids(const std::vector<std::string>& ids);
    void update_metadata(const zanth_tessel::Value& patch, const Filter& filters);
    // Matching records ordered by `order_by` and sliced as `options` say.
    std::vector<zanth_core::Chunk> get_page(const Filter& filters, const QueryOptions& options);

    const std::string& collection_name() const { return collection_name_; }

private:
    std::string collection_url(const std::string& operation);
    std::string collection_id();
    zanth_tessel::Value post(const std::string& operation, const zanth_tessel::Value& body);
    zanth_tessel::Value post_text(const std::string& operation, const std::string& body);
    zanth_tessel::Value read_reply(const zanth_tessel::net::HttpResponse& reply);
    zanth_tessel::Value existing_metadata(const std::vector<std::string>& ids);
    // The matching records with the fields `include` names ("documents", "metadatas").
    std::vector<zanth_core::Chunk> fetch(const Filter& filters, const zanth_tessel::Value& include);
    // The records of a get reply, metadata decoded.
    static std::vector<zanth_core::Chunk> records_of(const zanth_tessel::Value& reply);

    std::string collection_name_;
    std::string base_url_;
    zanth_tessel::net::Headers headers_;
    std::shared_ptr<zanth_tessel::net::HttpClient> http_;
    std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker_;
    std::mutex mutex_;
    std::optional<std::string> collection_id_;
    // Writes of several threads joined into one request (chroma_write_combiner.hpp).
    std::unique_ptr<ChromaWriteCombiner> writes_;
    // Reads of several threads joined into one get (chroma_read_combiner.hpp).
    std::unique_ptr<ChromaReadCombiner> reads_;
};

}  // namespace zanth_datastore
