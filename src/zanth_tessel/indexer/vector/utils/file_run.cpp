#include "zanth_tessel/indexer/vector/utils/file_run.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/zanth_datastore/core/record_order.hpp"
#include "support/digest.hpp"

namespace zanth_tessel::indexer::vector::utils {

namespace F = zanth_datastore::F;
using zanth_core::Chunk;
using zanth_datastore::Filter;

namespace {

constexpr const char* kRunKind = "run";
constexpr const char* kHeadKind = "head";
constexpr const char* kChunkKind = "chunk";

std::string run_metadata_key(const char* key) { return std::string("metadata.") + key; }

long long run_number(const Value& metadata, const char* key) {
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

std::string run_kind(const Value& metadata) {
    if (!metadata.is_object()) return "";
    auto it = metadata.find(RUN_KIND_KEY);
    return it != metadata.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

FileRun FileRun::start(long long now, const std::vector<Chunk>& heads) {
    // A clock set back (or a run stamped by one set ahead) cannot put this run below a version
    // that was complete before it started, nor below a run whose first records were stored.
    long long rank = now;
    for (const auto& head : heads)
        if (auto run = of(head.metadata)) rank = std::max(rank, run->rank() + 1);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016lld", rank);
    // Two runs of one rank still get ids of their own.
    return FileRun(rank, std::string(digits) + "-" + digest::uuid4().substr(0, 8), 0, false, 1);
}

std::optional<FileRun> FileRun::of(const Value& metadata) {
    std::string kind = run_kind(metadata);
    if (kind != kHeadKind && kind != kRunKind) return std::nullopt;
    auto id = metadata.find(RUN_ID_KEY);
    long long rank = run_number(metadata, RUN_STAMP_KEY);
    long long size = run_number(metadata, RUN_SIZE_KEY);
    if (id == metadata.end() || !id->is_string() || rank < 0 || size < 0 || run_number(metadata, RUN_POSITION_KEY) != 0)
        return std::nullopt;
    auto complete = metadata.find(RUN_COMPLETE_KEY);
    bool is_complete = complete != metadata.end() && *complete == true;
    return FileRun(rank, id->get<std::string>(), size, is_complete, kind == kHeadKind ? 1 : 0);
}

bool FileRun::newer_than(const FileRun& other) const {
    if (rank_ != other.rank_) return rank_ > other.rank_;
    return id_ > other.id_;
}

void FileRun::tag(std::vector<Chunk>& records) {
    size_ = static_cast<long long>(records.size());
    // The position of each record in the listing order, so that pages are ranges.
    std::vector<Chunk> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        Chunk key;
        key.id = records[i].id;
        key.metadata = {{"order", records[i].metadata.is_object() && records[i].metadata.contains("order")
                                      ? records[i].metadata["order"]
                                      : Value()},
                        {"i", i}};
        order.push_back(std::move(key));
    }
    zanth_datastore::order_records(order, "metadata.order");
    for (std::size_t index = 0; index < order.size(); ++index) {
        Chunk& record = records[order[index].metadata["i"].get<std::size_t>()];
        record.id += "@" + id_;
        if (!record.metadata.is_object()) record.metadata = Value::object();
        record.metadata[RUN_KIND_KEY] = kRunKind;
        record.metadata[RUN_STAMP_KEY] = rank_;
        record.metadata[RUN_ID_KEY] = id_;
        record.metadata[RUN_POSITION_KEY] = static_cast<long long>(index) + first_position_;
    }
}

Chunk FileRun::head_record(const std::string& file_id, bool complete) const {
    // Its text is the file id: a store embeds every record, and some embedders refuse an empty
    // text.
    Chunk head;
    head.id = head_id();
    head.content = file_id;
    head.metadata = {{"file_id", file_id},
                     {RUN_KIND_KEY, kHeadKind},
                     {RUN_STAMP_KEY, rank_},
                     {RUN_ID_KEY, id_},
                     {RUN_POSITION_KEY, 0},
                     {RUN_SIZE_KEY, size_},
                     {RUN_COMPLETE_KEY, complete}};
    return head;
}

bool FileRun::is_complete_head(const Chunk& record) const {
    if (record.id != head_id()) return false;
    auto run = of(record.metadata);
    return run && run->complete();
}

Filter FileRun::records() const { return F::eq(run_metadata_key(RUN_ID_KEY), id_); }

Filter FileRun::chunks() const { return F::and_(records(), F::gte(RUN_POSITION_FIELD, first_position_)); }

Filter FileRun::positions(long long begin, long long end) const {
    return F::and_(records(), F::and_(F::gte(run_metadata_key(RUN_POSITION_KEY), begin + first_position_),
                                      F::lt(run_metadata_key(RUN_POSITION_KEY), end + first_position_)));
}

Filter FileRun::head() const { return F::and_(records(), F::eq(run_metadata_key(RUN_POSITION_KEY), 0)); }

Filter FileRun::older(const std::string& file_id) const {
    return F::and_(F::eq("metadata.file_id", file_id), F::lt(run_metadata_key(RUN_STAMP_KEY), rank_));
}

bool FileRun::is_older(const Value& metadata) const {
    // As the store compares: a number, never a boolean.
    if (!metadata.is_object()) return false;
    auto it = metadata.find(RUN_STAMP_KEY);
    if (it == metadata.end() || it->is_boolean() || !it->is_number()) return false;
    if (it->is_number_integer()) return it->get<long long>() < rank_;
    return it->get<double>() < static_cast<double>(rank_);
}

bool FileRun::is_head_record(const Value& metadata) { return run_kind(metadata) == kHeadKind; }

Filter FileRun::heads(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id), F::eq(run_metadata_key(RUN_POSITION_KEY), 0));
}

Filter FileRun::loose_records(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id),
                   F::not_in(run_metadata_key(RUN_KIND_KEY), Value::array({kRunKind, kHeadKind})));
}

bool FileRun::is_run_record(const Value& metadata) {
    std::string kind = run_kind(metadata);
    return kind == kRunKind || kind == kHeadKind;
}

bool FileRun::loose_record_shown(const Value& metadata, const std::optional<FileRun>& current) {
    return !current || !current->has_head_record() || run_kind(metadata) == kChunkKind;
}

void FileRun::mark_chunk_level(Value& metadata) {
    if (metadata.is_object()) metadata[RUN_KIND_KEY] = kChunkKind;
}

void FileRun::strip(Value& metadata) {
    if (!metadata.is_object()) return;
    for (const char* key : {RUN_KIND_KEY, RUN_STAMP_KEY, RUN_ID_KEY, RUN_POSITION_KEY, RUN_SIZE_KEY, RUN_COMPLETE_KEY})
        metadata.erase(key);
}

std::optional<FileRun> newest_run(const std::vector<Chunk>& heads) {
    std::optional<FileRun> newest;
    for (const auto& head : heads) {
        auto run = FileRun::of(head.metadata);
        if (run && run->complete() && (!newest || run->newer_than(*newest))) newest = std::move(run);
    }
    return newest;
}

}  // namespace zanth_tessel::indexer::vector::utils
