#include "zanth_tessel/indexer/vector/utils/file_run.hpp"

#include <chrono>
#include <cstdio>

#include "platform/zanth_datastore/core/record_order.hpp"
#include "support/digest.hpp"

namespace zanth_tessel::indexer::vector::utils {

namespace F = zanth_datastore::F;
using zanth_core::Chunk;
using zanth_datastore::Filter;

namespace {

constexpr const char* kRunKind = "run";

std::string run_metadata_key(const char* key) { return std::string("metadata.") + key; }

long long run_number(const Value& metadata, const char* key) {
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

}  // namespace

FileRun FileRun::start() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long stamp = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016lld", stamp);
    // Two runs started in the same microsecond still get ids of their own.
    return FileRun(stamp, std::string(digits) + "-" + digest::uuid4().substr(0, 8), 0);
}

std::optional<FileRun> FileRun::of(const Value& metadata) {
    if (!is_run_record(metadata)) return std::nullopt;
    auto id = metadata.find(RUN_ID_KEY);
    long long stamp = run_number(metadata, RUN_STAMP_KEY);
    long long size = run_number(metadata, RUN_SIZE_KEY);
    if (id == metadata.end() || !id->is_string() || stamp < 0 || size < 0) return std::nullopt;
    return FileRun(stamp, id->get<std::string>(), size);
}

bool FileRun::newer_than(const FileRun& other) const {
    if (stamp_ != other.stamp_) return stamp_ > other.stamp_;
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
    for (std::size_t position = 0; position < order.size(); ++position) {
        Chunk& record = records[order[position].metadata["i"].get<std::size_t>()];
        record.id += "@" + id_;
        if (!record.metadata.is_object()) record.metadata = Value::object();
        record.metadata[RUN_KIND_KEY] = kRunKind;
        record.metadata[RUN_STAMP_KEY] = stamp_;
        record.metadata[RUN_ID_KEY] = id_;
        record.metadata[RUN_POSITION_KEY] = static_cast<long long>(position);
        record.metadata[RUN_SIZE_KEY] = size_;
    }
}

Filter FileRun::records() const { return F::eq(run_metadata_key(RUN_ID_KEY), id_); }

Filter FileRun::positions(long long begin, long long end) const {
    return F::and_(records(), F::and_(F::gte(run_metadata_key(RUN_POSITION_KEY), begin),
                                      F::lt(run_metadata_key(RUN_POSITION_KEY), end)));
}

Filter FileRun::head() const { return F::and_(records(), F::eq(run_metadata_key(RUN_POSITION_KEY), 0)); }

Filter FileRun::older(const std::string& file_id) const {
    return F::and_(F::eq("metadata.file_id", file_id), F::lt(run_metadata_key(RUN_STAMP_KEY), stamp_));
}

Filter FileRun::complete_heads(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id),
                   F::and_(F::eq(run_metadata_key(RUN_POSITION_KEY), 0), F::eq(run_metadata_key(RUN_COMPLETE_KEY), true)));
}

Filter FileRun::loose_records(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id), F::not_in(run_metadata_key(RUN_KIND_KEY), Value::array({kRunKind})));
}

bool FileRun::is_run_record(const Value& metadata) {
    if (!metadata.is_object()) return false;
    auto it = metadata.find(RUN_KIND_KEY);
    return it != metadata.end() && *it == kRunKind;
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
        if (run && (!newest || run->newer_than(*newest))) newest = std::move(run);
    }
    return newest;
}

}  // namespace zanth_tessel::indexer::vector::utils
