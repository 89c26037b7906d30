#pragma once
// MemoryStore: a data store in memory that filters as Chroma does ("$eq" needs the key, "$nin"
// takes a record without it, "$lt" and "$gte" only numbers), writes a record whole, and lets a
// test act before any of its calls: run another writer, stop this one, lose a reply. Every
// store built for the engine "memory" shares one Backend, as clients of one server do.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_errors.hpp"
#include "support/errors.hpp"
#include "platform/zanth_datastore/core/data_store_class.hpp"
#include "platform/zanth_datastore/core/record_order.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace memory_store {

using zanth_core::Chunk;
using zanth_datastore::Condition;
using zanth_datastore::Filter;
using zanth_tessel::Value;

struct Backend {
    std::vector<Chunk> records;  // in write order
    // Called before each call ("create", "remove", "update", "retrieve", "count"), not for the
    // calls the action itself makes.
    std::function<void(const std::string& call)> before;
    // Called after a create is applied, before it is answered (its reply is out).
    std::function<void(const std::string& call)> answered;
    int lose_reply_of_create = 0;  // that create (counted from 1) is applied, then fails as a lost reply
    // That create (counted from 1) times out unapplied; its records land when `deliver_late` is
    // called, as a request the server applies after its caller gave up.
    int late_create = 0;
    std::vector<Chunk> late;
    int creates = 0;
    bool whole_writes = true;  // applies_write_whole of the vector capability
    std::string refuse_text;   // a non-whole create stores all records but those with this text, then fails
    bool acting = false;

    // Called at every call and answer, from any thread, before anything else (a scheduler's
    // point: schedule_explorer.hpp).
    std::function<void(const std::string& call)> point;
    bool answer_points = false;  // a point also between a create's applying and its answer
    bool split_removes = false;  // a remove of a filter is a read, then a delete of the ids read

    void enter(const std::string& call) {
        if (point) point(call);
        if (!before || acting) return;
        acting = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{acting};
        before(call);
    }

    static bool holds(const Condition& c, const Value& metadata) {
        std::string key = zanth_datastore::metadata_key(c.field);
        auto it = metadata.find(key);
        bool present = it != metadata.end();
        auto number = [&] { return present && it->is_number() && !it->is_boolean(); };
        switch (c.op) {
            case Condition::Op::eq: return present && *it == c.value && it->is_boolean() == c.value.is_boolean();
            case Condition::Op::not_in:
                if (!present) return true;
                for (const auto& v : c.value)
                    if (*it == v) return false;
                return true;
            case Condition::Op::lt: return number() && it->get<double>() < c.value.get<double>();
            case Condition::Op::gte: return number() && it->get<double>() >= c.value.get<double>();
        }
        return false;
    }
    static bool matches(const Filter& f, const Chunk& r) {
        for (const auto& c : f.conditions)
            if (!holds(c, r.metadata)) return false;
        return true;
    }
    std::vector<Chunk> select(const Filter& f) const {
        std::vector<Chunk> out;
        for (const auto& r : records)
            if (matches(f, r)) out.push_back(r);
        return out;
    }
    long count(const Filter& f) const { return static_cast<long>(select(f).size()); }
    void store(const Chunk& r) {
        auto it = std::find_if(records.begin(), records.end(), [&](const Chunk& c) { return c.id == r.id; });
        if (it != records.end()) *it = r;
        else records.push_back(r);
    }
    void deliver_late() {
        for (const auto& r : late) store(r);
        late.clear();
    }
    // Every record of the file, heads included: what a plain query of the collection meets.
    long count_file(const std::string& file_id) const {
        return count(zanth_datastore::F::eq("metadata.file_id", file_id));
    }
};

class MemoryVector : public zanth_datastore::BaseVectorCapability {
public:
    explicit MemoryVector(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
    using BaseVectorCapability::create;
    void create(const std::vector<Chunk>& records) override {
        backend_->enter("create");
        const int nth = ++backend_->creates;
        if (nth == backend_->late_create) {
            backend_->late = records;
            throw zanth_tessel::net::ReadTimeout("the store did not answer in time");
        }
        bool refused = false;
        for (const auto& r : records) {
            // A store that applies each record alone stores the others of a write it fails.
            if (!backend_->whole_writes && !backend_->refuse_text.empty() &&
                r.content.find(backend_->refuse_text) != std::string::npos) {
                refused = true;
                continue;
            }
            backend_->store(r);
        }
        if (refused) throw zanth_tessel::RuntimeError("the store refused a record");
        if (backend_->point && backend_->answer_points) backend_->point("answer");
        if (backend_->answered && !backend_->acting) backend_->answered("create");
        if (nth == backend_->lose_reply_of_create)
            throw zanth_tessel::net::TransportError("the reply was lost");
    }
    bool applies_write_whole() const override { return backend_->whole_writes; }
    Value remove_found(const Filter& filters, const std::vector<std::string>& ids,
                       const std::optional<std::string>&) override {
        backend_->enter("remove");
        auto& all = backend_->records;
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const Chunk& c) {
                                     return Backend::matches(filters, c) &&
                                            std::find(ids.begin(), ids.end(), c.id) != ids.end();
                                 }),
                  all.end());
        return Value::object();
    }
    // As Chroma's: a read of the matching ids, then a delete of those (`split_removes`), or one
    // step.
    Value remove(const Filter& filters, const std::optional<std::string>& conflicts) override {
        if (!backend_->split_removes) {
            backend_->enter("remove");
            auto& all = backend_->records;
            all.erase(std::remove_if(all.begin(), all.end(), [&](const Chunk& c) { return Backend::matches(filters, c); }),
                      all.end());
            return Value::object();
        }
        backend_->enter("retrieve");
        std::vector<std::string> ids;
        for (const auto& r : backend_->select(filters)) ids.push_back(r.id);
        if (ids.empty()) return Value::object();
        return remove_found(filters, ids, conflicts);
    }
    void update(const Value& update_values, const Filter& filters) override {
        backend_->enter("update");
        for (auto& r : backend_->records)
            if (Backend::matches(filters, r))
                for (const auto& [key, value] : update_values["metadata"].items()) r.metadata[key] = value;
    }

private:
    std::shared_ptr<Backend> backend_;
};

class MemoryFulltext : public zanth_datastore::BaseFulltextCapability {
public:
    explicit MemoryFulltext(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
    std::vector<Chunk> retrieve(const Filter& filters, const std::optional<zanth_datastore::QueryOptions>& options) override {
        backend_->enter("retrieve");
        auto out = backend_->select(filters);
        zanth_datastore::apply_query_options(out, options);
        return out;
    }

private:
    std::shared_ptr<Backend> backend_;
};

class MemoryStore : public zanth_datastore::BaseDataStore {
public:
    explicit MemoryStore(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
    void with_vector(const zanth_tessel::Kwargs&) override { vector_ = std::make_unique<MemoryVector>(backend_); }
    void with_fulltext(const zanth_tessel::Kwargs&) override { fulltext_ = std::make_unique<MemoryFulltext>(backend_); }
    long get_size(const Filter& filters) override {
        backend_->enter("count");
        return backend_->count(filters);
    }

private:
    std::shared_ptr<Backend> backend_;
};

inline std::shared_ptr<const zanth_tessel::indexer::vector::DataStoreMap> engines(std::shared_ptr<Backend> backend) {
    auto map = std::make_shared<zanth_tessel::indexer::vector::DataStoreMap>();
    (*map)["memory"] = zanth_datastore::DataStoreClass{
        "MemoryStore",
        {zanth_inference::required("name")},
        zanth_inference::ParameterList{zanth_inference::required("em_invoker")},
        zanth_inference::ParameterList{},
        [backend](const zanth_tessel::Kwargs&) { return std::make_shared<MemoryStore>(backend); }};
    return map;
}

}  // namespace memory_store
