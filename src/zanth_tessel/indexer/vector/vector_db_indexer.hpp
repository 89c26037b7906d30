#pragma once
// VectorDBIndexer: index elements into a vector datastore capability.
//
// Every operation names its store through the keyword options "vectorizer_kwargs" (with
// "model" = "provider/model_name"), "db_engine" and "db_config". The indexer builds a store for
// those options, or reuses the one it built for equal options, from a least-recently-used cache
// of its own (`cache_size` entries). A store dropped from the cache is released, and so closed,
// once the last call using it returns.
//
// Failures while reading the options and building the store raise; storage failures of writes,
// updates and deletes are answered with {"success": false, "error_message": ...}; reads raise.
#include <chrono>
#include <functional>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/core/data_store_class.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "zanth_tessel/indexer/base_indexer.hpp"
#include "zanth_tessel/indexer/vector/error_type.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"
#include "zanth_tessel/indexer/vector/utils/run_protocol.hpp"
#include "zanth_tessel/indexer/vector/utils/hashable.hpp"
#include "zanth_tessel/indexer/vector/utils/runs_in_progress.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::indexer::vector {

inline constexpr long DEFAULT_BATCH_SIZE = 100;
inline constexpr long DEFAULT_MAX_RETRIES = 3;
inline constexpr long DEFAULT_CACHE_SIZE = 128;
// The wait before a batch's next try: doubled each time from the first, at most the limit.
inline constexpr std::chrono::milliseconds RETRY_WAIT_FIRST{250};
inline constexpr std::chrono::milliseconds RETRY_WAIT_LIMIT{2000};
inline constexpr const char* METADATA_CHUNK_ID_KEY = "metadata.chunk_id";
inline constexpr const char* METADATA_FILE_ID_KEY = "metadata.file_id";
inline constexpr std::array<const char*, 2> CHUNK_IDENTITY_METADATA_KEYS = {"chunk_id", "file_id"};

using DataStoreMap = std::map<std::string, zanth_datastore::DataStoreClass>;
using EMInvokerMap = std::map<std::string, zanth_inference::EMInvokerClass>;

// "chroma", "elasticsearch", "opensearch".
std::shared_ptr<const DataStoreMap> default_data_store_map();
// "azure-openai", "bedrock", "google", "openai", "voyage".
std::shared_ptr<const EMInvokerMap> default_em_invoker_map();
// The connection and time-out errors of the Elasticsearch and OpenSearch stores and of the HTTP
// client: ESConnectionError, ESConnectionTimeout, OSConnectionError, OSConnectionTimeout,
// HttpxConnectError, HttpxConnectTimeout, HttpxTimeoutException.
const std::vector<ErrorType>& default_retryable_exceptions();

class VectorDBIndexer : public BaseIndexer {
public:
    // Null or empty maps and an empty error list stand for the defaults. The maps are shared,
    // not copied.
    explicit VectorDBIndexer(std::shared_ptr<const DataStoreMap> data_store_map = nullptr,
                             std::shared_ptr<const EMInvokerMap> em_invoker_map = nullptr,
                             long cache_size = DEFAULT_CACHE_SIZE, std::vector<ErrorType> retryable_exceptions = {});

    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs = {}) override;
    Value get_file_chunks(const std::string& file_id, int page = 0, int size = 20, const Kwargs& kwargs = {}) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;
    Value update_chunk(const Value& element, const Kwargs& kwargs = {}) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs = {}) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs = {}) override;

    const DataStoreMap& data_store_map() const { return *data_store_map_; }
    const EMInvokerMap& em_invoker_map() const { return *em_invoker_map_; }
    const std::vector<ErrorType>& retryable_exceptions() const { return retryable_exceptions_; }
    // Stores held by the cache now.
    std::size_t cached_store_count() const;
    // The maps as {name: class name}, the cache size and the retried error names.
    Value settings() const override;

    // For a process that is ending: the `index_file_chunks` runs under way stop before their next
    // store call (CancelledError there) unless they have marked themselves complete, and their
    // records are deleted. Waits at most `wait` for store calls under way.
    utils::RunsInProgress::Abandoned abandon_runs(std::chrono::milliseconds wait);

protected:
    struct StoreOptions {
        Value vectorizer_kwargs;
        std::string db_engine;
        Value db_config;
    };
    static StoreOptions read_store_options(const Kwargs& kwargs);
    static void validate_index_params(long batch_size, long max_retries);
    std::shared_ptr<zanth_datastore::BaseDataStore> get_or_create_datastore_instance(const StoreOptions& options);

    static zanth_core::Chunk convert_element_to_chunk(const model::Element& element);
    static std::vector<zanth_core::Chunk> convert_elements_to_chunks(const std::vector<model::Element>& elements);
    static std::vector<model::Element> convert_chunks_to_elements(const std::vector<zanth_core::Chunk>& chunks);
    static std::vector<std::vector<zanth_core::Chunk>> split_into_batches(std::vector<zanth_core::Chunk> full_list,
                                                                          long batch_size);
    void process_batches(const std::vector<std::vector<zanth_core::Chunk>>& batches,
                         zanth_datastore::BaseVectorCapability& vector_capability, long max_retries = DEFAULT_MAX_RETRIES,
                         std::size_t* written = nullptr, bool show_progress = true);
    static std::chrono::milliseconds retry_wait(long attempt);
    // The clock a run's rank starts from: microseconds since the epoch.
    virtual long long run_clock() const;
    // Runs one delete of `abandon_runs` apart from the others: on a thread of its own, so that a
    // store that does not answer holds none of them past the wait.
    virtual void run_apart(std::function<void()> job);
    // `found`: the ids a read has just found `filters` to select, which a store may delete instead.
    static Value vector_delete_by_filter(zanth_datastore::BaseVectorCapability& vector_capability,
                                         const std::string& db_engine, const zanth_datastore::Filter& filters,
                                         const std::vector<std::string>* found = nullptr);

    std::shared_ptr<zanth_tessel::logging::Logger> logger_;

private:
    struct CacheKey {
        utils::Hashable vectorizer_kwargs;
        utils::Hashable db_config;
        std::string provider;
        std::string db_engine;
        bool operator==(const CacheKey& other) const;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const;
    };
    using CacheEntry = std::pair<CacheKey, std::shared_ptr<zanth_datastore::BaseDataStore>>;

    std::shared_ptr<zanth_datastore::BaseDataStore> create_datastore_instance_cached(const CacheKey& key);
    // Deletes the records `filters` selects with the file-level reply and log lines.
    Value delete_file_records(zanth_datastore::BaseVectorCapability& vector_capability, const std::string& db_engine,
                              const std::string& file_id, const zanth_datastore::Filter& filters,
                              const std::vector<std::string>* found = nullptr);
    bool is_retryable(const std::exception& error) const;
    // Removes what a failed run wrote (`unanswered`: a write of it failed without an answer, so
    // it is fenced too); the text to add to the failure when that fails.
    static std::string remove_failed_run(utils::RunProtocol& run, const std::string& file_id, bool unanswered);
    // Marks chunk-level records: stamped by a run started for each file now, so that a run that
    // started before keeps them and a later one replaces them.
    void stamp_chunk_level(zanth_datastore::BaseDataStore& store, std::vector<zanth_core::Chunk>& records,
                           long max_retries) const;
    // Deletes the chunk-level records just written that the file's version (a run that started
    // after them and completed meanwhile) outranks.
    static void drop_outranked(zanth_datastore::BaseDataStore& store, const std::vector<zanth_core::Chunk>& records);
    // Notes on each run's heads the chunk `delete_chunk` is about to take from it (`chunk`
    // selects the chunk's records in `file_id`); the ids of the chunk's records found.
    static std::vector<std::string> note_deleted_chunk(zanth_datastore::BaseDataStore& store,
                                                       const zanth_datastore::Filter& chunk, const std::string& file_id);
    std::shared_ptr<const DataStoreMap> data_store_map_;
    std::shared_ptr<const EMInvokerMap> em_invoker_map_;
    std::vector<ErrorType> retryable_exceptions_;
    long cache_size_;
    mutable std::mutex cache_mutex_;
    std::list<CacheEntry> lru_;  // most recently used first
    std::unordered_map<CacheKey, std::list<CacheEntry>::iterator, CacheKeyHash> index_;
    utils::RunsInProgress runs_{[this](std::function<void()> job) { run_apart(std::move(job)); }};
};

}  // namespace zanth_tessel::indexer::vector
