/*
 * Writes, reads, updates and deletes the chunks of files in a vector store, reached through a
 * store instance that is built from the call's options and kept in a mutex-guarded
 * least-recently-used cache. A file-level write goes in as a run: its batches pass through a
 * ticketed vector capability, and the file's earlier records are settled only after the last batch
 * is in. Chunk-level writes are stamped against the file's runs before they go out and checked
 * again afterwards, so that a run which completed meanwhile wins. Reads go through the run reader,
 * which picks the records that count. Invalid options and store construction errors are thrown to
 * the caller, while failures inside a write or delete come back as a reply with success false;
 * cancellation is rethrown.
 */
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <typeinfo>

#include "net/http_errors.hpp"
#include "platform/zanth_core/concurrency.hpp"
#include "platform/zanth_datastore/constants.hpp"
#include "platform/zanth_datastore/core/record_order.hpp"
#include "platform/zanth_datastore/data_store.hpp"
#include "platform/zanth_inference/em_invoker.hpp"
#include "platform/zanth_inference/model_id.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/indexer/vector/batch_progress.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"
#include "zanth_tessel/indexer/vector/utils/run_reader.hpp"
#include "zanth_tessel/indexer/vector/utils/vector_db_utils.hpp"

namespace zanth_tessel::indexer::vector {

using zanth_core::Chunk;
using zanth_datastore::BaseDataStore;
using zanth_datastore::BaseVectorCapability;
using zanth_datastore::Filter;
namespace F = zanth_datastore::F;
using model::Element;
using utils::FileRun;

namespace {

Value reply(bool success, const std::string& error_message) {
    return Value{{"success", success}, {"error_message", error_message}};
}

// The total is filled in by the caller: the number of elements on success, 0 on failure.
Value total_reply(bool success, const std::string& error_message, std::size_t total) {
    Value r = reply(success, error_message);
    r["total"] = total;
    return r;
}

// The chunk id is null in a failed reply, so the key is present either way.
Value chunk_id_reply(bool success, const std::string& error_message, const Value& chunk_id) {
    Value r = reply(success, error_message);
    r["chunk_id"] = chunk_id;
    return r;
}

// The name an error goes by in logs ("ValueError", "ConnectError", ...).
std::string error_type_name(const std::exception& error) {
    // The library's own errors carry a readable kind. For others typeid gives an
    // implementation-defined name, which is mangled under GCC and Clang, so this text is for logs
    // and not for comparing.
    if (const auto* e = dynamic_cast<const zanth_tessel::Exception*>(&error)) return e->kind();
    return typeid(error).name();
}

// The fallback stands in only for an option that is absent. One that is present with another type
// raises instead of being replaced silently. Ranges are not checked here but in
// validate_index_params.
long read_count(const Kwargs& kwargs, const char* name, long fallback) {
    const Value* value = kwargs.find(name);
    if (!value) return fallback;
    if (!value->is_number_integer()) throw TypeError(std::string(name) + " must be an integer");
    return value->get<long>();
}

// The "show_progress" option: the batch bar on a terminal, unless a host draws its own display.
bool read_show_progress(const Kwargs& kwargs) {
    const Value* value = kwargs.find("show_progress");
    if (!value) return true;
    if (!value->is_boolean()) throw TypeError("show_progress must be a boolean");
    return value->get<bool>();
}

// Recognises a missing collection by its message, for example "Collection docs does not exist."
// The size test must come before the suffix compare: "Collection x" has 12 characters and the
// suffix 16, so the unsigned subtraction would wrap and compare would throw out_of_range.
bool is_missing_collection(const std::string& text) {
    const std::string prefix = "Collection ", suffix = " does not exist.";
    return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Covers the two engines that report a missing index with a type of their own. A missing
// collection arrives as a ValueError and is told by its text, so callers that treat absence as
// success test both.
bool is_index_not_found(const std::exception& error) {
    return dynamic_cast<const zanth_datastore::elasticsearch::NotFoundError*>(&error) ||
           dynamic_cast<const zanth_datastore::opensearch::NotFoundError*>(&error);
}

// The identity metadata of a chunk; ValueError naming the first missing or false one.
void require_identity(const Value& metadata) {
    // Truthiness is tested and not mere presence, so an empty id is refused like an absent one
    // before it can become part of a filter.
    for (const char* key : CHUNK_IDENTITY_METADATA_KEYS) {
        auto it = metadata.find(key);
        if (it == metadata.end() || !py::truthy(*it))
            throw ValueError(std::string("Missing required metadata field: '") + key + "'");
    }
}

// Ids are used as text in filters and map keys. A string is taken as it is, because dump would put
// quotes around it; a number 7 becomes "7".
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Both ids are required to match, so a chunk id that occurs in two files selects only the record
// of the named file.
Filter chunk_filter(const std::string& chunk_id, const std::string& file_id) {
    return F::and_(F::eq(METADATA_CHUNK_ID_KEY, chunk_id), F::eq(METADATA_FILE_ID_KEY, file_id));
}

// Accepts the count as a number or as text, so "3" gives 3, and reads an absent or null field as
// no conflicts. Text that holds no number makes std::stol throw, which callers handle like any
// other failure of the delete.
long version_conflicts_of(const Value& response) {
    auto it = response.find("version_conflicts");
    if (it == response.end() || it->is_null()) return 0;
    if (it->is_number()) return it->get<long>();
    if (it->is_string()) return std::stol(it->get<std::string>());
    throw TypeError("version_conflicts is not a number");
}

// For log lines only: a store that reports no count shows as "None" rather than as a misleading 0.
std::string deleted_text(const Value& response) {
    auto it = response.find("deleted");
    if (it == response.end() || it->is_null()) return "None";
    return it->dump();
}

// The vector capability as a run uses it: each call through the run's ticket, so that a run
// abandoned by an ending process stops before its next write. The write that carries the run's
// complete head is its mark.
class GuardedVector : public BaseVectorCapability {
public:
    // `unanswered` is set once a write of the run failed without an answer: the store may still
    // apply it at any time, so a removal of the run needs its removal record.
    GuardedVector(BaseVectorCapability& inner, utils::RunsInProgress::Ticket& ticket, const FileRun& run,
                  bool& unanswered)
        : inner_(inner), ticket_(ticket), run_(run), unanswered_(unanswered) {}
    using BaseVectorCapability::create;
    // A run's records have ids of their own: nothing stored is replaced, but for its head (with
    // the same keys) and a batch tried again.
    void create(const std::vector<Chunk>& records) override {
        // The flag is raised before the write and put back only after it returned, so an exception
        // out of create_new leaves it true. With two tries, the first throws and leaves true; the
        // second then saves true as the earlier state, succeeds, and restores true. A write that
        // succeeds at the first try restores false.
        ticket_.call([&] {
            // A try that failed stays in doubt when a later try succeeds: it may still land.
            bool before = unanswered_;
            unanswered_ = true;
            inner_.create_new(records);
            unanswered_ = before;
        });
        // Only the last record is looked at, so the complete head has to be the last record of the
        // last batch. The ticket is told after the write returned, never before, since a mark
        // announced early would count a run as complete that the store does not hold.
        if (!records.empty() && run_.is_complete_head(records.back())) ticket_.marked();
    }
    Value remove(const Filter& filters, const std::optional<std::string>& conflicts) override {
        Value out;
        ticket_.call([&] { out = inner_.remove(filters, conflicts); });
        return out;
    }
    void update(const Value& update_values, const Filter& filters) override {
        ticket_.call([&] { inner_.update(update_values, filters); });
    }

private:
    BaseVectorCapability& inner_;
    utils::RunsInProgress::Ticket& ticket_;
    const FileRun& run_;
    bool& unanswered_;
};

// Declared ahead of its definition because StoreRuns calls it. A null `found` deletes whatever
// matches the filter; otherwise the delete is limited to the listed ids as well.
Value delete_by_filter(BaseVectorCapability& vector_capability, const Filter& filters,
                       const std::vector<std::string>* found = nullptr);

// The store as the run protocol reads and deletes in it.
class StoreRuns : public utils::RunStore {
public:
    // Holds references only, so the store must outlive this object. The vector capability is
    // passed separately so that a caller can choose which one the deletes and removal records go
    // through.
    StoreRuns(BaseDataStore& store, BaseVectorCapability& vector)
        : store_(store), fulltext_(store.fulltext()), vector_(vector) {}
    StoreRuns(BaseDataStore& store) : StoreRuns(store, store.vector()) {}
    std::vector<Chunk> read(const Filter& filters) override {
        return zanth_core::syncify([this](const Filter& f) { return fulltext_.retrieve_metadata(f); })(filters);
    }
    std::vector<Chunk> read_records(const Filter& filters,
                                    const std::optional<zanth_datastore::QueryOptions>& options) override {
        return zanth_core::syncify([this](const Filter& f, const std::optional<zanth_datastore::QueryOptions>& o) {
            return fulltext_.retrieve(f, o);
        })(filters, options);
    }
    // Counts in the store itself, without fetching records.
    long count(const Filter& filters) override {
        return zanth_core::syncify([this](const Filter& f) { return store_.get_size(f); })(filters);
    }
    // Removal records, which must land while a write of their run may hang.
    void write(const std::vector<Chunk>& records) override { vector_.create_apart(records); }
    void remove(const Filter& filters) override { delete_by_filter(vector_, filters); }
    // The ids come from an earlier read. Records that match the filter but were written after that
    // read are left alone.
    void remove_found(const Filter& filters, const std::vector<std::string>& ids) override {
        delete_by_filter(vector_, filters, &ids);
    }
    bool applies_write_whole() const override { return vector_.applies_write_whole(); }

private:
    BaseDataStore& store_;
    zanth_datastore::BaseFulltextCapability& fulltext_;
    BaseVectorCapability& vector_;
};

Value delete_by_filter(BaseVectorCapability& vector_capability, const Filter& filters,
                       const std::vector<std::string>* found) {
    std::optional<std::string> conflicts;
    // The decision rests on the dynamic type of the capability. A wrapper such as GuardedVector is
    // neither of these types and would be sent no conflicts option, so deletes are given the
    // store's own capability.
    if (dynamic_cast<zanth_datastore::ElasticsearchVectorCapability*>(&vector_capability) ||
        dynamic_cast<zanth_datastore::OpenSearchVectorCapability*>(&vector_capability))
        conflicts = "proceed";
    auto remove = zanth_core::syncify([&vector_capability, found](const Filter& f, const std::optional<std::string>& c) {
        return found ? vector_capability.remove_found(f, *found, c) : vector_capability.remove(f, c);
    });
    Value response = remove(filters, conflicts);
    // A store that answers with nothing usable yields an empty object, which version_conflicts_of
    // reads as 0 conflicts and deleted_text as "None".
    if (!response.is_object()) return Value::object();
    Value out = Value::object();
    // The reply is reduced to two keys, with `deleted` null when the store gave no count and the
    // conflicts already turned into a number, so callers need not know the engine's own response
    // format.
    out["deleted"] = response.contains("deleted") ? response["deleted"] : Value();
    out["version_conflicts"] = version_conflicts_of(response);
    return out;
}

}  // namespace

// Built once on first use and shared by every indexer that was given no map of its own. The
// language makes this initialisation thread-safe, and the const map needs no lock afterwards. The
// keys are the values accepted for db_engine.
std::shared_ptr<const DataStoreMap> default_data_store_map() {
    static const auto map = std::make_shared<const DataStoreMap>(DataStoreMap{
        {"chroma", zanth_datastore::data_store_class<zanth_datastore::ChromaDataStore>()},
        {"elasticsearch", zanth_datastore::data_store_class<zanth_datastore::ElasticsearchDataStore>()},
        {"opensearch", zanth_datastore::data_store_class<zanth_datastore::OpenSearchDataStore>()},
    });
    return map;
}

// The keys are the provider part of a model id, as ModelId::from_string returns it;
// get_or_create_datastore_instance looks them up and refuses a provider that is not here.
std::shared_ptr<const EMInvokerMap> default_em_invoker_map() {
    using namespace zanth_inference;
    static const auto map = std::make_shared<const EMInvokerMap>(EMInvokerMap{
        {"azure-openai", em_invoker_class<AzureOpenAIEMInvoker>()},
        {"bedrock", em_invoker_class<BedrockEMInvoker>()},
        {"google", em_invoker_class<GoogleEMInvoker>()},
        {"openai", em_invoker_class<OpenAIEMInvoker>()},
        {"voyage", em_invoker_class<VoyageEMInvoker>()},
    });
    return map;
}

// Connection failures and timeouts, where the same request may well succeed a moment later.
// Anything not listed ends a batch at its first failure. The strings are the names that settings()
// lists, while matching goes by type.
const std::vector<ErrorType>& default_retryable_exceptions() {
    namespace ds = zanth_datastore;
    static const std::vector<ErrorType> types = {
        error_type<ds::elasticsearch::ConnectionError>("ESConnectionError"),
        error_type<ds::elasticsearch::ConnectionTimeout>("ESConnectionTimeout"),
        error_type<ds::opensearch::ConnectionError>("OSConnectionError"),
        error_type<ds::opensearch::ConnectionTimeout>("OSConnectionTimeout"),
        error_type<net::ConnectError>("HttpxConnectError"),
        error_type<net::ConnectTimeout>("HttpxConnectTimeout"),
        error_type<net::TimeoutException>("HttpxTimeoutException"),
    };
    return types;
}

// ---- construction, options and the store cache ----

VectorDBIndexer::VectorDBIndexer(std::shared_ptr<const DataStoreMap> data_store_map,
                                 std::shared_ptr<const EMInvokerMap> em_invoker_map, long cache_size,
                                 std::vector<ErrorType> retryable_exceptions)
    : data_store_map_(data_store_map && !data_store_map->empty() ? std::move(data_store_map) : default_data_store_map()),
      em_invoker_map_(em_invoker_map && !em_invoker_map->empty() ? std::move(em_invoker_map) : default_em_invoker_map()),
      retryable_exceptions_(retryable_exceptions.empty() ? default_retryable_exceptions() : std::move(retryable_exceptions)),
      cache_size_(cache_size) {
    logger_ = zanth_core::LoggerManager().get_logger(class_name());
}

// Describes the configuration by names in place of the class objects, so the result is a plain
// value. The maps shown are those in effect, defaults included.
Value VectorDBIndexer::settings() const {
    Value stores = Value::object();
    for (const auto& [name, store] : *data_store_map_) stores[name] = store.name;
    Value invokers = Value::object();
    for (const auto& [name, invoker] : *em_invoker_map_) invokers[name] = invoker.name;
    Value retryable = Value::array();
    for (const auto& error : retryable_exceptions_) retryable.push_back(error.name);
    return {{"data_store_map", std::move(stores)},
            {"em_invoker_map", std::move(invokers)},
            {"cache_size", cache_size_},
            {"retryable_exceptions", std::move(retryable)}};
}

// All four parts must agree. CacheKeyHash mixes the same four, and a field added here without
// being compared would let two different configurations share one store.
bool VectorDBIndexer::CacheKey::operator==(const CacheKey& other) const {
    return provider == other.provider && db_engine == other.db_engine && vectorizer_kwargs == other.vectorizer_kwargs &&
           db_config == other.db_config;
}

// Combines the parts in a fixed order with the factor 31, so exchanging two of them normally
// changes the hash. Equal keys give equal hashes because only compared fields enter.
std::size_t VectorDBIndexer::CacheKeyHash::operator()(const CacheKey& key) const {
    std::size_t h = key.vectorizer_kwargs.hash();
    h = h * 31 + key.db_config.hash();
    h = h * 31 + std::hash<std::string>{}(key.provider);
    return h * 31 + std::hash<std::string>{}(key.db_engine);
}

// Takes the lock because another call may be inserting or evicting at this moment.
std::size_t VectorDBIndexer::cached_store_count() const {
    std::lock_guard lock(cache_mutex_);
    return lru_.size();
}

// Only fetches the three store options and checks the type of the engine name. Whether they are
// filled in and supported is decided in get_or_create_datastore_instance.
VectorDBIndexer::StoreOptions VectorDBIndexer::read_store_options(const Kwargs& kwargs) {
    StoreOptions o;
    o.vectorizer_kwargs = kwargs.at("vectorizer_kwargs");
    const Value& engine = kwargs.at("db_engine");
    o.db_config = kwargs.at("db_config");
    // A null engine passes here without being assigned, so that it is reported there as a required
    // option and not as a wrong type.
    if (engine.is_string()) o.db_engine = engine.get<std::string>();
    else if (!engine.is_null()) throw TypeError("db_engine must be a string");
    return o;
}

// Both limits protect loops further on. A batch size of 0 would never advance split_into_batches,
// and with 0 tries process_batches would skip each batch and still return normally.
void VectorDBIndexer::validate_index_params(long batch_size, long max_retries) {
    if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
    if (max_retries <= 0) throw ValueError("max_retries must be greater than 0");
}

// Checks the options, then returns the cached store for them or builds one. The caller shares
// ownership, so a store that is evicted during a call stays usable until that call lets go of it.
std::shared_ptr<BaseDataStore> VectorDBIndexer::get_or_create_datastore_instance(const StoreOptions& options) {
    const Value& vk = options.vectorizer_kwargs;
    // Emptiness is tested before type: an empty value of whatever kind is reported as required,
    // and a filled one that is not a mapping as a TypeError.
    if (!py::truthy(vk)) throw ValueError("vectorizer_kwargs is required");
    if (options.db_engine.empty()) throw ValueError("db_engine is required");
    if (!py::truthy(options.db_config)) throw ValueError("db_config is required");
    if (!vk.is_object()) throw TypeError("vectorizer_kwargs must be a mapping");
    if (!options.db_config.is_object()) throw TypeError("db_config must be a mapping");
    auto model = vk.find("model");
    if (model == vk.end() || !py::truthy(*model)) throw ValueError("vectorizer_kwargs must contain 'model' key");
    if (!model->is_string()) throw TypeError("vectorizer_kwargs 'model' must be a string");
    std::string provider = zanth_inference::ModelId::from_string(model->get<std::string>()).provider;
    if (!em_invoker_map_->count(provider)) throw ValueError("Unsupported embedding provider: " + provider);
    if (!data_store_map_->count(options.db_engine)) throw ValueError("Unsupported vector db engine: " + options.db_engine);
    // Options are frozen into a hashable form, so calls with equal settings meet in the cache
    // whichever objects they passed.
    CacheKey key{utils::dict_to_hashable(vk), utils::dict_to_hashable(options.db_config), provider, options.db_engine};
    {
        std::lock_guard lock(cache_mutex_);
        auto hit = index_.find(key);
        if (hit != index_.end()) {
            // Moves the entry to the front as the most recently used. Splicing relinks the list
            // node without copying it, so the iterator held in the index stays valid.
            lru_.splice(lru_.begin(), lru_, hit->second);
            return hit->second->second;
        }
    }
    auto store = create_datastore_instance_cached(key);  // built outside the lock
    // A size of 0 or less turns caching off: each call then gets a newly built store.
    if (cache_size_ <= 0) return store;
    std::lock_guard lock(cache_mutex_);
    auto raced = index_.find(key);
    // The key is looked up a second time because the lock was released during the build. Inserting
    // without this check would put a second list node under the same key, one the index does not
    // point to.
    if (raced != index_.end()) return store;  // a concurrent build won; ours is used once and released
    // The list and the index change together under one lock: each list node has one index entry
    // that points at it.
    lru_.emplace_front(key, store);
    index_.emplace(key, lru_.begin());
    // With a size of 2, adding a third store removes the one at the back, which has gone unused
    // longest. The index entry must go first, because its key is read from the list node that
    // pop_back destroys.
    while (static_cast<long>(lru_.size()) > cache_size_) {
        // The evicted store closes when the last call holding it returns.
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
    return store;
}

// Works from the key alone, so the store that is built depends on nothing that the cache does not
// compare. The map lookups cannot fail here, as the caller has checked both names.
std::shared_ptr<BaseDataStore> VectorDBIndexer::create_datastore_instance_cached(const CacheKey& key) {
    logger_->debug("Creating datastore instance with LRU cache");
    Value vectorizer_kwargs = utils::hashable_to_dict(key.vectorizer_kwargs);
    Value db_config = utils::hashable_to_dict(key.db_config);
    const auto& embedding_class = em_invoker_map_->at(key.provider);
    const auto& data_store_class = data_store_map_->at(key.db_engine);
    auto model = zanth_inference::ModelId::from_string(vectorizer_kwargs["model"].get<std::string>());
    Value invoker_kwargs = Value::object();
    // `model` carries the provider as well as the name, so it is split and not passed on. A
    // `model_name` given by the caller is dropped too, since the one parsed from `model` is set
    // below.
    for (auto it = vectorizer_kwargs.begin(); it != vectorizer_kwargs.end(); ++it)
        if (it.key() != "model" && it.key() != "model_name") invoker_kwargs[it.key()] = it.value();
    invoker_kwargs["model_name"] = model.name;
    return utils::create_datastore_instance(invoker_kwargs, db_config, embedding_class, data_store_class);
}

// ---- conversions and batches ----

Chunk VectorDBIndexer::convert_element_to_chunk(const Element& element) {
    Chunk chunk;
    chunk.content = element.text;
    chunk.metadata = element.metadata.to_dict();
    const Value* id = element.metadata.find("chunk_id");
    // The chunk id serves as the record's id in the store, so an element without one cannot be
    // converted. An id of another type is refused rather than turned into text.
    if (!id) throw AttributeError("'ElementMetadata' object has no attribute 'chunk_id'");
    if (!id->is_string()) throw ValidationError("Chunk: id must be a string");
    chunk.id = id->get<std::string>();
    return chunk;
}

std::vector<Chunk> VectorDBIndexer::convert_elements_to_chunks(const std::vector<Element>& elements) {
    std::vector<Chunk> out;
    out.reserve(elements.size());
    for (const auto& e : elements) out.push_back(convert_element_to_chunk(e));
    return out;
}

std::vector<Element> VectorDBIndexer::convert_chunks_to_elements(const std::vector<Chunk>& chunks) {
    std::vector<Element> out;
    out.reserve(chunks.size());
    for (const auto& c : chunks) {
        // Works on a copy, from which the run bookkeeping is stripped, so callers see the metadata
        // of the chunk and not the fields that the run protocol adds.
        Value metadata = c.metadata;
        FileRun::strip(metadata);
        out.emplace_back(c.content, model::ElementMetadata::from_dict(metadata));
    }
    return out;
}

// Cuts the list in order, moving the chunks out of the by-value parameter. With 25 chunks and a
// batch size of 10 the batches hold 10, 10 and 5; an empty list gives no batches. The batch size
// must be positive.
std::vector<std::vector<Chunk>> VectorDBIndexer::split_into_batches(std::vector<Chunk> full_list, long batch_size) {
    std::vector<std::vector<Chunk>> batches;
    auto size = static_cast<std::size_t>(batch_size);
    for (std::size_t start = 0; start < full_list.size(); start += size) {
        std::size_t end = std::min(full_list.size(), start + size);
        batches.emplace_back(std::make_move_iterator(full_list.begin() + start),
                             std::make_move_iterator(full_list.begin() + end));
    }
    return batches;
}

// Doubles the first wait with each attempt, counted from 0: attempt 0 waits once the first wait,
// attempt 3 eight times that, up to the limit. The exponent stops at 10, a factor of 1024, so a
// large attempt number cannot shift beyond the width of the type.
std::chrono::milliseconds VectorDBIndexer::retry_wait(long attempt) {
    return std::min(RETRY_WAIT_LIMIT, RETRY_WAIT_FIRST * (1L << std::min(attempt, 10L)));
}

// One matching type is enough. Entries without a matcher are passed over, as calling an empty
// function object would throw.
bool VectorDBIndexer::is_retryable(const std::exception& error) const {
    for (const auto& type : retryable_exceptions_)
        if (type.matches && type.matches(error)) return true;
    return false;
}

// Writes the batches strictly in order and returns only when all are in; the first batch that
// fails for good ends the call by its exception, with the earlier batches already stored. File
// runs depend on this order, since their complete head travels in the last batch. `written` may be
// null and otherwise grows by the size of each stored batch.
void VectorDBIndexer::process_batches(const std::vector<std::vector<Chunk>>& batches,
                                      BaseVectorCapability& vector_capability, long max_retries, std::size_t* written,
                                      bool show_progress) {
    auto create = zanth_core::syncify(
        [&vector_capability](const std::vector<Chunk>& batch) { vector_capability.create(batch); });
    BatchProgress progress(show_progress ? batches.size() : 0);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto& batch = batches[b];
        // max_retries counts tries, the first included: with 3, attempts 0, 1 and 2 are made with
        // a wait after the first two, and a third failure is thrown.
        for (long attempt = 0; attempt < max_retries; ++attempt) {
            try {
                create(batch);
                if (written) *written += batch.size();
                break;
            } catch (const CancelledError&) {
                // Caught ahead of the general handler so that a cancellation is neither logged as
                // a failure nor tried again.
                throw;
            } catch (const std::exception& error) {
                if (is_retryable(error)) {
                    logger_->warning("Attempt %d for batch #%d (size: %d) failed with error: %s", attempt + 1, b + 1,
                                     batch.size(), error.what());
                    // Thrown on before the pause, so the last failure reaches the caller without a
                    // useless wait. A cancellation raised by the pause itself also leaves the
                    // function, because handlers of the same try block do not catch it.
                    if (attempt + 1 == max_retries) throw;
                    // A refused or timed-out store gets a moment before the next try.
                    pause_unless_cancelled(std::chrono::duration<double>(retry_wait(attempt)).count(), "Indexing");
                    continue;
                }
                logger_->error_exc("Exception during batch processing: %s: %s", error_type_name(error), error.what());
                throw;
            }
        }
        progress.step();
    }
}

Value VectorDBIndexer::vector_delete_by_filter(BaseVectorCapability& vector_capability, const std::string&,
                                               const Filter& filters, const std::vector<std::string>* found) {
    return delete_by_filter(vector_capability, filters, found);
}

// ---- file-level writes and deletes ----

Value VectorDBIndexer::delete_file_records(BaseVectorCapability& vector_capability, const std::string& db_engine,
                                           const std::string& file_id, const Filter& filters,
                                           const std::vector<std::string>* found) {
    // Turns the outcome into a reply. Conflicts are logged but still count as success, since the
    // delete was told to proceed past them.
    try {
        Value response = vector_delete_by_filter(vector_capability, db_engine, filters, found);
        long conflicts = version_conflicts_of(response);
        if (conflicts > 0) {
            logger_->warning(
                "Delete-by-query completed for file_id '%s' (deleted=%s, version_conflicts=%s); some matching "
                "documents may remain due to conflicts='proceed'.",
                file_id, deleted_text(response), std::to_string(conflicts));
        } else {
            logger_->info("Deleted documents for file_id '%s'", file_id);
        }
        return reply(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        // Nothing stored means nothing left to delete, so a missing index or collection is a
        // success. The message is consulted only for a ValueError, so another kind of error with
        // similar wording stays a failure.
        if (is_index_not_found(error) ||
            (dynamic_cast<const ValueError*>(&error) && is_missing_collection(error.what()))) {
            logger_->info("Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                          file_id);
            return reply(true, "");
        }
        return reply(false, error.what());
    }
}

// Replaces the stored version of one file with the given elements. Options are checked and the
// store is fetched before the try block, so those errors are thrown, while later ones become a
// reply with total 0.
Value VectorDBIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    long batch_size = read_count(kwargs, "batch_size", DEFAULT_BATCH_SIZE);
    long max_retries = read_count(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    validate_index_params(batch_size, max_retries);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    // Every chunk is checked before the store is touched. The new version is written as a run of
    // its own, made current by its mark; only then do the file's earlier records go. Until the
    // mark, readers see the earlier version whole (utils/run_protocol.hpp).
    StoreRuns runs(*store, vector);  // outlives the run: a failed run removes itself through it
    // Both are empty until the run has started, which lets the handlers tell a failure in the
    // input, with nothing to take back, from one during the writing. `marked` turns true only
    // after every batch went through.
    std::optional<utils::RunProtocol> run;
    std::unique_ptr<utils::RunsInProgress::Ticket> ticket;
    bool marked = false, unanswered = false;
    try {
        auto parsed = Element::from_list_dict(elements);
        // The whole input is examined before anything is written, so a bad last element cannot
        // leave the first ones stored.
        for (const auto& element : parsed) {
            const Value* id = element.metadata.find("chunk_id");
            if (!id) throw AttributeError("'ElementMetadata' object has no attribute 'chunk_id'");
            if (!py::truthy(*id)) throw ValueError("Missing required metadata field: 'chunk_id'");
        }
        auto records = convert_elements_to_chunks(parsed);
        // A file's records are found by the file id the call names: one naming another would be
        // stored beside the file and never replaced.
        for (auto& record : records) {
            auto stated = record.metadata.find("file_id");
            if (stated == record.metadata.end() || stated->is_null()) record.metadata["file_id"] = file_id;
            else if (*stated != Value(file_id))
                throw ValueError("chunk '" + record.id + "' names file_id " + stated->dump() + ", not the call's '" +
                                 file_id + "'");
        }
        run.emplace(utils::RunProtocol::start(runs, file_id, [this] { return run_clock(); }));
        // The ticket registers the run with a share in its store and with its removal record, so
        // that abandon_runs can deal with it from outside this call. It must exist before the
        // first write, since GuardedVector sends every write through it.
        ticket = runs_.enter(run->run().id(), store, run->run().removal_record(file_id));
        auto batches = run->batches(std::move(records), batch_size);
        logger_->info("Split data into %d batches.", batches.size());
        // Only the writes of the batches go through the guard. `runs` keeps the plain capability,
        // so removing a failed run does not depend on the ticket still letting calls through.
        GuardedVector guarded(vector, *ticket, run->run(), unanswered);
        process_batches(batches, guarded, max_retries, nullptr, read_show_progress(kwargs));
        marked = true;

        logger_->info("Cleaning up existing documents for file_id '%s'", file_id);
        // Comes strictly after the mark: clearing the earlier records sooner would leave readers
        // without a complete version if a batch then failed. The flag passes on whether some write
        // of this run is still in doubt.
        auto settled = run->settle(unanswered);
        if (!settled.success) {
            logger_->warning("%s", settled.error_message);
            return total_reply(false, settled.error_message, 0);
        }
        logger_->info("Finished indexing data for file_id '%s'", file_id);
        // Counted from the parsed elements, because the records were moved into the batches.
        Value done = total_reply(true, "", parsed.size());
        done["replaced"] = settled.replaced;
        return done;
    } catch (const CancelledError&) {
        // A stopped run takes back what it wrote; a marked one is the file's version.
        if (run && !marked) {
            // Cancellation produces no reply that could carry the text, so a removal that failed
            // is reported to the ticket instead.
            std::string left = remove_failed_run(*run, file_id, unanswered);
            if (!left.empty() && ticket) ticket->removal_failed(left);
        }
        throw;
    } catch (const std::exception& error) {
        // A marked run is the file's version: it stays whatever failed after the mark, and the
        // reply says so.
        std::string left = run && !marked ? remove_failed_run(*run, file_id, unanswered) : "";
        // The error text is extended by the removal's message when the run could not be taken
        // back, and unchanged otherwise. After the mark, `version_stored` tells the caller that
        // the new version is in place although success is false.
        Value failed = total_reply(false, error.what() + left, 0);
        if (marked) failed["version_stored"] = true;
        return failed;
    }
}

// Returns an empty text when the run was removed, or a sentence to append to the original error. A
// failing removal is not thrown, as it would hide the error that caused it; only a cancellation
// passes through.
std::string VectorDBIndexer::remove_failed_run(utils::RunProtocol& run, const std::string& file_id,
                                               bool unanswered) {
    try {
        run.remove(unanswered);
        return "";
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // Never read (the run is not complete), but stored until the file is indexed again.
        return " (the chunks of file_id '" + file_id +
               "' stored before the failure could not be removed; reads keep the earlier version)";
    }
}

utils::RunsInProgress::Abandoned VectorDBIndexer::abandon_runs(std::chrono::milliseconds wait) {
    return runs_.abandon(wait);
}

// The thread is detached, so nobody waits for it or receives its result. The job must own what it
// uses and handle its own exceptions: one that escaped would end the process through
// std::terminate.
void VectorDBIndexer::run_apart(std::function<void()> job) { std::thread(std::move(job)).detach(); }

// To be called after the write with the same stamped records. Together with stamp_chunk_level it
// closes the gap between reading a file's runs and writing: the stamp covers runs known before,
// this check those that completed meanwhile.
void VectorDBIndexer::drop_outranked(BaseDataStore& store, const std::vector<Chunk>& records) {
    // A run that started after the write's stamp and completed while it was out did not see it:
    // the write goes, as the run would have removed it.
    StoreRuns runs(store);
    utils::RunReader reader(runs);
    std::map<std::string, std::optional<FileRun>> current;
    for (const auto& record : records) {
        std::string file_id = text_of(record.metadata.value("file_id", Value()));
        // The current run is read once per file and then reused, so a hundred chunks of one file
        // cost one lookup. An empty result is remembered as well.
        if (!current.count(file_id)) current[file_id] = reader.current_run(file_id);
        const auto& run = current[file_id];
        if (!run || !run->outranks(record.metadata)) continue;
        // The filter names the run id of this very write in addition to the record id, so a record
        // with the same id that another write has stored since is not taken along.
        runs.remove_found(F::and_(F::eq(utils::RUN_ID_FIELD, record.metadata.value(utils::RUN_ID_KEY, std::string())),
                                  F::eq(METADATA_FILE_ID_KEY, file_id)),
                          {record.id});
    }
}

// Adds to each record the marks that rank it against the runs of its file. Must run before the
// write, and after the identity check, as the file id is read from the metadata.
void VectorDBIndexer::stamp_chunk_level(BaseDataStore& store, std::vector<Chunk>& records, long max_retries) const {
    StoreRuns runs(store, store.vector());
    std::map<std::string, std::optional<FileRun>> stamps;
    for (auto& record : records) {
        std::string file_id = text_of(record.metadata["file_id"]);
        auto& stamp = stamps[file_id];
        // Records of one file share one stamp and one read of its heads: 40 chunks from two files
        // cause two reads.
        if (!stamp) {
            std::vector<Chunk> heads;
            // Tried as a batch is: a store that is briefly away gets the same chances.
            for (long attempt = 0;; ++attempt) {
                try {
                    heads = FileRun::read_heads([&runs](const Filter& f) { return runs.read(f); }, file_id);
                    break;
                } catch (const CancelledError&) {
                    throw;
                } catch (const std::exception& error) {
                    if (!is_retryable(error)) throw;
                    logger_->warning("Attempt %d to read the runs of file_id '%s' failed with error: %s", attempt + 1,
                                     file_id, error.what());
                    // The loop has no bound in its header, so this line ends it: the last
                    // permitted failure is thrown before a further pause.
                    if (attempt + 1 >= max_retries) throw;
                    pause_unless_cancelled(std::chrono::duration<double>(retry_wait(attempt)).count(), "Indexing");
                }
            }
            stamp = FileRun::start(run_clock(), heads);
        }
        FileRun::mark_chunk_level(record.metadata, *stamp);
    }
}

// Microseconds since the system clock's epoch. A steady clock would not do, because stamps are
// stored and compared with those of other processes, and its starting point means nothing outside
// its own machine.
long long VectorDBIndexer::run_clock() const {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

// Deletes by filter without reading first. A file that was never indexed is reported as a success
// when its index or collection does not exist.
Value VectorDBIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    return delete_file_records(vector, options.db_engine, file_id, FileRun::all_but_removals(file_id));
}

// Adds or rewrites single chunks, possibly of several files, and leaves the other chunks of those
// files in place. No run is started, so there is nothing to roll back: a failure replies with
// total 0, while batches already written stay stored.
Value VectorDBIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    long batch_size = read_count(kwargs, "batch_size", DEFAULT_BATCH_SIZE);
    long max_retries = read_count(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    validate_index_params(batch_size, max_retries);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    try {
        auto parsed = Element::from_list_dict(elements);
        for (const auto& element : parsed) require_identity(element.metadata.to_dict());
        auto records = convert_elements_to_chunks(parsed);
        stamp_chunk_level(*store, records, max_retries);
        // The records are copied into the batches and not moved, because drop_outranked needs
        // their ids and stamps after the write.
        auto batches = split_into_batches(records, batch_size);
        logger_->info("Split data into %d batches.", batches.size());
        process_batches(batches, vector, max_retries, nullptr, read_show_progress(kwargs));
        drop_outranked(*store, records);
        logger_->info("Finished indexing %d chunks", parsed.size());
        return total_reply(true, "", parsed.size());
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        return total_reply(false, error.what(), 0);
    }
}

// The same sequence as index_chunks for one element: check, stamp, write, check for a newer run.
// The write itself is tried once; only the reading of the heads before it is repeated on a
// retryable error.
Value VectorDBIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    try {
        Element parsed = Element::from_dict(element);
        require_identity(parsed.metadata.to_dict());
        std::vector<Chunk> record{convert_element_to_chunk(parsed)};
        stamp_chunk_level(*store, record, DEFAULT_MAX_RETRIES);
        auto create = zanth_core::syncify([&vector](const Chunk& c) { vector.create(c); });
        create(record.front());
        drop_outranked(*store, record);
        return chunk_id_reply(true, "", record.front().id);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        return chunk_id_reply(false, error.what(), nullptr);
    }
}

// ---- single-chunk reads, updates, deletes and the paged listing ----

Value VectorDBIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    // Asked for first so that an error about the fulltext capability surfaces ahead of one about
    // the vector capability, which the StoreRuns constructor requests before it.
    store->fulltext();
    StoreRuns runs(*store);
    auto record = utils::RunReader(runs).find_record(chunk_filter(chunk_id, file_id), file_id);
    // A chunk that is not found gives null and no error; update_chunk_metadata relies on this to
    // tell absence from a failing store, whose exception passes through.
    if (!record) return nullptr;
    return Element::to_list_dict(convert_chunks_to_elements({*record})).at(0);
}

// Pages are counted from 0. Both numbers are checked before the store is fetched, which also keeps
// the division by `size` below defined.
Value VectorDBIndexer::get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) {
    if (size <= 0) throw ValueError("size must be greater than 0");
    if (page < 0) throw ValueError("page must be greater than or equal to 0");
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    StoreRuns runs(*store);
    // The page number is widened before the multiplication, so a high page with a large size does
    // not overflow an int.
    auto read = utils::RunReader(runs).file_page(file_id, static_cast<long>(page) * size, size);
    long total_chunks = read.total;
    // With 45 chunks and a size of 20 there are 3 pages: page 1 has a next one, since 1 < 2, and
    // page 2 has none. An empty file has 0 pages, and page 0 then has neither neighbour. A page
    // past the end is no error.
    long total_pages = static_cast<long>(std::ceil(static_cast<double>(total_chunks) / size));
    Value listing = Value::object();
    listing["chunks"] = Element::to_list_dict(convert_chunks_to_elements(read.records));
    listing["pagination"] = {{"page", page},
                             {"size", size},
                             {"total_chunks", total_chunks},
                             {"total_pages", total_pages},
                             {"has_next", page < total_pages - 1},
                             {"has_previous", page > 0}};
    // The run the page was read from: a listing of several pages whose version changes has
    // pages of two versions, and starts again.
    listing["version"] = std::move(read.version);
    return listing;
}

// Replaces the content and metadata of an existing chunk by writing a new chunk-level record, then
// clears its copies from older runs. An unknown chunk is a failure here, where index_chunk would
// simply add it.
Value VectorDBIndexer::update_chunk(const Value& element, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    try {
        Element parsed = Element::from_dict(element);
        Value metadata = parsed.metadata.to_dict();
        require_identity(metadata);
        std::string chunk_id = text_of(metadata["chunk_id"]);
        std::string file_id = text_of(metadata["file_id"]);
        StoreRuns runs(*store);
        auto stored = utils::RunReader(runs).find_record(chunk_filter(chunk_id, file_id), file_id);
        if (!stored) throw ValueError("Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'");
        // A chunk-level write, stamped now: a run under way (it started before) keeps it, as it
        // keeps an `index_chunk`, where an update of its earlier version's record in place would
        // go with that version. Written before anything is taken, so a failing embedding or write
        // leaves the old chunk in place.
        std::vector<Chunk> one{convert_element_to_chunk(parsed)};
        stamp_chunk_level(*store, one, DEFAULT_MAX_RETRIES);
        zanth_core::syncify([&vector](const Chunk& c) { vector.create(c); })(one.front());
        drop_outranked(*store, one);
        // Needed only when the chunk found came from a run.
        if (FileRun::is_run_record(stored->metadata)) {
            // The records of the chunk in runs the write outranks go as `delete_chunk` takes them
            // (noted on their heads, so the runs stay whole): a plain query meets the chunk once.
            // A run that started after the write keeps its own.
            const Filter in_runs = FileRun::in_runs(chunk_filter(chunk_id, file_id),
                                                    one.front().metadata.value(utils::RUN_STAMP_KEY, 0LL));
            // The stamp bound in the filter keeps runs newer than this write untouched. The heads
            // must be noted before the delete below; the other way round, readers would meanwhile
            // see a run that lacks a record without explanation.
            std::vector<std::string> found = note_deleted_chunk(*store, in_runs, file_id);
            if (!found.empty()) vector_delete_by_filter(vector, options.db_engine, in_runs, &found);
        }
        return chunk_id_reply(true, "", chunk_id);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        return chunk_id_reply(false, error.what(), nullptr);
    }
}

// Changes metadata in place, without writing the chunk's content again. The patch reaches every
// record that matches the chunk and file id.
Value VectorDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                             const Value& metadata, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    try {
        // Carries only the store options, so get_chunk arrives at the same cache key and, with
        // caching on, normally at the same store.
        Kwargs lookup;
        lookup.set("vectorizer_kwargs", options.vectorizer_kwargs);
        lookup.set("db_engine", options.db_engine);
        lookup.set("db_config", options.db_config);
        if (get_chunk(chunk_id, file_id, lookup).is_null())
            throw ValueError("Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'");
        // Tested after the lookup, so an unknown chunk is reported even when there is nothing to
        // change. An empty value of any type counts as no change; a filled one must be a mapping.
        if (!py::truthy(metadata)) return reply(true, "");
        if (!metadata.is_object()) throw TypeError("metadata must be a mapping");
        Value patch = metadata;
        // The identity keys and the run fields are what filters and readers find a record by, so a
        // patch must not alter them. They are dropped without an error, and a patch holding
        // nothing else succeeds without a write.
        for (const char* key : CHUNK_IDENTITY_METADATA_KEYS) patch.erase(key);
        FileRun::strip(patch);
        if (patch.empty()) return reply(true, "");
        Value update_values = {{std::string(zanth_datastore::CHUNK_KEYS.METADATA), patch}};
        zanth_core::syncify([&vector](const Value& u, const Filter& f) { vector.update(u, f); })(
            update_values, chunk_filter(chunk_id, file_id));
        return reply(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        return reply(false, error.what());
    }
}

// Prepares a delete and does not perform it: returns the ids of all records that match `chunk`,
// which the caller then passes to the delete as the ones to take. An empty result means that
// nothing matched.
std::vector<std::string> VectorDBIndexer::note_deleted_chunk(BaseDataStore& store, const Filter& chunk,
                                                             const std::string& file_id) {
    // Each run the chunk is taken from notes it on its head first, so that readers tell a run
    // short by a delete_chunk from one torn by a delete while it was written.
    StoreRuns runs(store, store.vector());
    auto& vector = store.vector();
    auto update = zanth_core::syncify([&vector](const Value& u, const Filter& f) { vector.update(u, f); });
    std::vector<std::string> found;
    for (const auto& record : runs.read(chunk)) {
        // Collected before the checks that follow, so records that need no note, such as
        // chunk-level ones, are still returned for deletion.
        found.push_back(record.id);
        if (!FileRun::is_run_record(record.metadata) || FileRun::is_head_record(record.metadata)) continue;
        long long position = record.metadata.value(utils::RUN_POSITION_KEY, 0LL);
        if (position == 0) continue;  // the mark of a run of the earlier layout: it goes with its chunk
        // The key is made from the record's position in its run, so each missing chunk has a note
        // of its own on the head, and noting the same one twice changes nothing.
        const std::string key = FileRun::gone_key(position);
        const std::string run_id = record.metadata.value(utils::RUN_ID_KEY, std::string());
        // The run's heads by the file's heads key, which matches the file's heads alone; heads
        // written before that key by the run id and position 0 (a condition every head of the
        // collection matches, so Chroma's cost grows with the collection).
        for (bool earlier : {false, true}) {
            const Filter head = FileRun::run_heads(file_id, run_id, earlier);
            std::vector<Chunk> heads;
            for (int attempt = 0; attempt < 3; ++attempt) {
                update(Value{{std::string(zanth_datastore::CHUNK_KEYS.METADATA), Value{{key, true}}}}, head);
                // Read again, deliberately: a store whose patch is a read and a write (Chroma's)
                // may lose one of two made at once, so the note is checked, and made again.
                heads = runs.read(head);
                // True for an empty list too: a filter that matches no head ends after one try,
                // and the check below then moves on to the earlier form of the heads.
                if (std::all_of(heads.begin(), heads.end(), [&](const Chunk& h) { return h.metadata.contains(key); }))
                    break;
            }
            if (!heads.empty()) break;
        }
    }
    return found;
}

// Reads, notes and then deletes, in that order. A chunk that does not exist is a success, so
// repeating the call does no harm.
Value VectorDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    StoreOptions options = read_store_options(kwargs);
    auto store = get_or_create_datastore_instance(options);
    BaseVectorCapability& vector = store->vector();
    try {
        // What the read finds goes, and no record written since: a run that wrote the chunk after
        // the read keeps it, as if it wrote after the delete.
        std::vector<std::string> found = note_deleted_chunk(*store, chunk_filter(chunk_id, file_id), file_id);
        // With nothing found the store is not asked to delete, and the empty response counts as 0
        // conflicts.
        Value response = found.empty() ? Value::object()
                                       : vector_delete_by_filter(vector, options.db_engine, chunk_filter(chunk_id, file_id), &found);
        long conflicts = version_conflicts_of(response);
        if (conflicts > 0) {
            logger_->warning(
                "Delete-by-query completed for chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%s); some "
                "matching documents may remain due to conflicts='proceed'.",
                chunk_id, file_id, deleted_text(response), std::to_string(conflicts));
        } else {
            logger_->info("Deleted chunk '%s' for file_id '%s'", chunk_id, file_id);
        }
        return reply(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        // The note or the read may already fail on a missing index, so absence is recognised here
        // for the whole sequence and not just for the delete.
        bool missing = is_index_not_found(error) ||
                       (dynamic_cast<const ValueError*>(&error) && is_missing_collection(error.what()));
        if (missing) {
            logger_->info(
                "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' (nothing to "
                "delete)",
                file_id, chunk_id);
            return reply(true, "");
        }
        return reply(false, error.what());
    }
}

}  // namespace zanth_tessel::indexer::vector
