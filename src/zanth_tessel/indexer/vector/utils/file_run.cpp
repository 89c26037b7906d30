/*
 * Builds the record ids, metadata and store filters that let several versions of one file sit side
 * by side, and decides which version is read. A write goes through start, tag and head_record in
 * that order: start picks a rank above the heads it is given, and tag sets the size that the head
 * then carries, so a head built before tag would state size 0. A read goes the other way: heads
 * are parsed by of, merged by run id in runs_of, then filtered and sorted in complete_runs. Store
 * access is left to the caller, who runs the filters or hands read_heads a reader.
 */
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
constexpr const char* kRemovedFence = "removed";  // RUN_FENCE_KEY of a removal record

std::string run_metadata_key(const char* key) { return std::string("metadata.") + key; }

// -1 stands for a value that is absent or not an integer, so callers test for < 0, and a missing
// position is never mistaken for position 0.
long long run_number(const Value& metadata, const char* key) {
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

std::string run_kind(const Value& metadata) {
    if (!metadata.is_object()) return "";
    auto it = metadata.find(RUN_KIND_KEY);
    return it != metadata.end() && it->is_string() ? it->get<std::string>() : "";
}

// The run a record belongs to: its run id, or the run its removal record names.
const Value* run_id_of(const Value& metadata) {
    // A removal record has no RUN_ID_KEY, so for it the lookup falls through to RUN_REMOVED_KEY.
    for (const char* key : {RUN_ID_KEY, RUN_REMOVED_KEY}) {
        auto it = metadata.find(key);
        if (it != metadata.end() && it->is_string()) return &*it;
    }
    return nullptr;
}

}  // namespace

FileRun FileRun::start(long long now, const std::vector<Chunk>& heads) {
    // A clock set back (or a run stamped by one set ahead) cannot put this run below a version
    // that was complete before it started, nor below a run whose first records were stored.
    long long rank = now;
    // With now = 100 and heads of rank 90 and 120, the rank stays 100 after the first (91 is
    // lower) and becomes 121 after the second.
    for (const auto& head : heads) {
        if (auto run = of(head.metadata)) rank = std::max(rank, run->rank() + 1);
        else if (run_kind(head.metadata) == kChunkKind && run_number(head.metadata, RUN_STAMP_KEY) >= 0)
            rank = std::max(rank, run_number(head.metadata, RUN_STAMP_KEY) + 1);  // a chunk-level write's stamp
    }
    // Two 64-bit numbers take at most 20 characters each with their sign; with two dashes and the
    // end mark that is 43 bytes.
    char digits[48];
    // Zero padding makes the text order of ids follow the number order. newer_than and outranks
    // compare ids as text when ranks tie, and without padding 9 would sort after 10.
    std::snprintf(digits, sizeof digits, "%016lld-%016lld-", rank, now);
    // Two runs of one rank are ordered by their starts; the random part keeps their ids apart.
    return FileRun(rank, std::string(digits) + digest::uuid4().substr(0, 8), 0, false, 1);
}

std::optional<FileRun> FileRun::of(const Value& metadata) {
    std::string kind = run_kind(metadata);
    if (kind != kHeadKind && kind != kRunKind) return std::nullopt;
    const Value* id = run_id_of(metadata);
    long long rank = run_number(metadata, RUN_STAMP_KEY);
    long long size = run_number(metadata, RUN_SIZE_KEY);
    // Chunk records of a run that has its own head start at position 1 and are refused here. A
    // record of kind "run" passes only at position 0 and with a size.
    if (!id || rank < 0 || size < 0 || run_number(metadata, RUN_POSITION_KEY) != 0) return std::nullopt;
    auto complete = metadata.find(RUN_COMPLETE_KEY);
    bool is_complete = complete != metadata.end() && *complete == true;
    bool removed = kind == kHeadKind && !metadata.contains(RUN_ID_KEY);
    std::set<std::string> gone;
    // rfind from index 0 can match only at the start, so this is a prefix test. Whole keys are
    // kept, so a chunk noted on two heads counts once after a merge.
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        if (it.key().rfind(RUN_GONE_PREFIX, 0) == 0) gone.insert(it.key());
    // Kind "run" at this point means the mark sits on the first chunk, so chunk positions begin at
    // 0; a separate head occupies 0 and moves them to 1.
    return FileRun(rank, id->get<std::string>(), size, is_complete, kind == kRunKind ? 0 : 1, std::move(gone),
                   removed);
}

// The result does not depend on the order of merging: flags only turn on, the larger size wins and
// the gone keys are united. One removal record therefore keeps complete() false even if a complete
// head is merged after it.
void FileRun::merge(const FileRun& other) {
    complete_ = complete_ || other.complete_;
    removed_ = removed_ || other.removed_;
    size_ = std::max(size_, other.size_);
    gone_.insert(other.gone_.begin(), other.gone_.end());
}

// Records with a missing or non-numeric stamp count as outranked. On equal ranks the smaller id
// loses, and the run's own records give false, since an id is not less than itself.
bool FileRun::outranks(const Value& metadata) const {
    if (!metadata.is_object()) return true;
    auto rank = metadata.find(RUN_STAMP_KEY);
    const Value* id = run_id_of(metadata);
    if (rank == metadata.end() || !id) return true;
    if (!rank->is_number() || rank->is_boolean()) return true;
    long long other = rank->is_number_integer() ? rank->get<long long>() : static_cast<long long>(rank->get<double>());
    if (other != rank_) return other < rank_;
    return id->get<std::string>() < id_;
}

std::string FileRun::gone_key(long long position) { return RUN_GONE_PREFIX + std::to_string(position); }

bool FileRun::newer_than(const FileRun& other) const {
    if (rank_ != other.rank_) return rank_ > other.rank_;
    return id_ > other.id_;
}

void FileRun::tag(std::vector<Chunk>& records) {
    size_ = static_cast<long long>(records.size());
    // The position of each record in the listing order, so that pages are ranges.
    std::vector<Chunk> order;
    order.reserve(records.size());
    // The sort works on light keys holding the id, the order value and the index back into
    // records, so the caller's vector keeps its own sequence.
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
    // index is the place in the listing and "i" the place in records. For a run made by start, the
    // first listed chunk gets position 1.
    for (std::size_t index = 0; index < order.size(); ++index) {
        Chunk& record = records[order[index].metadata["i"].get<std::size_t>()];
        // The suffix is added after the sort keys were copied, because the order can depend on how
        // the bare id ends. A second call of tag would append it again.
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
    head.id = complete ? head_id() : head_id() + ":start";
    head.content = file_id;
    head.metadata = {{"file_id", file_id},
                     {RUN_HEAD_OF_KEY, file_id},
                     {RUN_KIND_KEY, kHeadKind},
                     {RUN_STAMP_KEY, rank_},
                     {RUN_ID_KEY, id_},
                     {RUN_POSITION_KEY, 0},
                     {RUN_SIZE_KEY, size_},
                     {RUN_COMPLETE_KEY, complete}};
    return head;
}

// Starting from an incomplete head keeps the rank, size and position that of needs to parse the
// record, and start then ranks later runs above it.
Chunk FileRun::removal_record(const std::string& file_id) const {
    Chunk record = head_record(file_id, false);
    record.id = head_id() + ":removed";
    record.metadata.erase(RUN_ID_KEY);
    record.metadata[RUN_REMOVED_KEY] = id_;
    record.metadata[RUN_FENCE_KEY] = kRemovedFence;
    return record;
}

// The id test excludes the ":start" and ":removed" records of this run as well as the heads of
// other runs.
bool FileRun::is_complete_head(const Chunk& record) const {
    if (record.id != head_id()) return false;
    auto run = of(record.metadata);
    return run && run->complete();
}

Filter FileRun::records() const { return F::eq(run_metadata_key(RUN_ID_KEY), id_); }

// The lower bound drops a separate head at position 0, yet keeps position 0 when that record is
// itself a chunk.
Filter FileRun::chunks() const { return F::and_(records(), F::gte(RUN_POSITION_FIELD, first_position_)); }

// begin and end count from 0: positions(0, 10) selects stored positions 1 to 10 when the run has
// its own head, and 0 to 9 when it has not.
Filter FileRun::positions(long long begin, long long end) const {
    return F::and_(records(), F::and_(F::gte(run_metadata_key(RUN_POSITION_KEY), begin + first_position_),
                                      F::lt(run_metadata_key(RUN_POSITION_KEY), end + first_position_)));
}

Filter FileRun::head() const { return F::and_(records(), F::eq(run_metadata_key(RUN_POSITION_KEY), 0)); }

Filter FileRun::run_heads(const std::string& file_id, const std::string& run_id, bool earlier) {
    Filter run = F::eq(run_metadata_key(RUN_ID_KEY), run_id);
    // file_id plays no part in this form; the run id alone ties the head to its run.
    if (earlier) return F::and_(run, F::eq(run_metadata_key(RUN_POSITION_KEY), 0));
    return F::and_(F::eq(run_metadata_key(RUN_HEAD_OF_KEY), file_id), run);
}

// The comparison is strict, so this run's own records stay out, and so do those of another run
// with the same rank.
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

Filter FileRun::heads(const std::string& file_id) { return F::eq(run_metadata_key(RUN_HEAD_OF_KEY), file_id); }

bool FileRun::is_head_of(const Value& metadata, const std::string& file_id) {
    if (!metadata.is_object()) return false;
    auto it = metadata.find(RUN_HEAD_OF_KEY);
    return it != metadata.end() && it->is_string() && it->get_ref<const std::string&>() == file_id;
}

Filter FileRun::file_records(const std::string& file_id) { return F::eq("metadata.file_id", file_id); }

Filter FileRun::earlier_heads(const std::string& file_id) { return file_records(file_id); }

// Records that carry RUN_HEAD_OF_KEY are refused because read_heads has already got them from its
// first read and would otherwise add them twice.
bool FileRun::is_earlier_head(const Value& metadata) {
    return metadata.is_object() && !metadata.contains(RUN_HEAD_OF_KEY) && run_number(metadata, RUN_POSITION_KEY) == 0;
}

std::vector<Chunk> FileRun::read_heads(const std::function<std::vector<Chunk>(const Filter&)>& read,
                                       const std::string& file_id) {
    std::vector<Chunk> heads = read(FileRun::heads(file_id));
    // The wider read over all the file's records happens only when the first names no complete
    // run. Heads from the first read are kept, so an unfinished run is still seen by start.
    if (!complete_runs(heads).empty()) return heads;
    for (auto& record : read(earlier_heads(file_id)))
        if (is_earlier_head(record.metadata)) heads.push_back(std::move(record));
    return heads;
}

Filter FileRun::loose_records(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id),
                   F::not_in(run_metadata_key(RUN_KIND_KEY), Value::array({kRunKind, kHeadKind})));
}

Filter FileRun::all_but_removals(const std::string& file_id) {
    return F::and_(F::eq("metadata.file_id", file_id),
                   F::not_in(run_metadata_key(RUN_FENCE_KEY), Value::array({kRemovedFence})));
}

Filter FileRun::in_runs(const Filter& filters, long long rank) {
    return F::and_(filters, F::and_(F::eq(run_metadata_key(RUN_KIND_KEY), kRunKind),
                                    F::lt(run_metadata_key(RUN_STAMP_KEY), rank)));
}

bool FileRun::is_run_record(const Value& metadata) {
    std::string kind = run_kind(metadata);
    return kind == kRunKind || kind == kHeadKind;
}

// Beside a current run of rank 121 with its own head, a chunk-level write stamped 100 is hidden
// and one stamped 130 is shown. A tie in rank is settled by the ids.
bool FileRun::loose_record_shown(const Value& metadata, const std::optional<FileRun>& current) {
    if (!current || !current->has_head_record()) return true;
    if (run_kind(metadata) != kChunkKind) return false;
    // A chunk-level write that a run which started later replaced (its clean-up stopped short)
    // is not shown; one of the release before stamps is, as it was.
    return !metadata.contains(RUN_STAMP_KEY) || !current->outranks(metadata);
}

// Kind "chunk" keeps of from reading this record as a run's head although its position is 0.
// Metadata that is not an object is left unmarked.
void FileRun::mark_chunk_level(Value& metadata, const FileRun& stamp) {
    if (!metadata.is_object()) return;
    metadata[RUN_KIND_KEY] = kChunkKind;
    // Without a file_id the record gets no RUN_HEAD_OF_KEY, and heads() cannot find it.
    if (metadata.contains("file_id")) metadata[RUN_HEAD_OF_KEY] = metadata["file_id"];
    metadata[RUN_STAMP_KEY] = stamp.rank_;
    metadata[RUN_ID_KEY] = stamp.id_;
    // Read with the heads, so that a run starting later ranks above it.
    metadata[RUN_POSITION_KEY] = 0;
}

void FileRun::strip(Value& metadata) {
    if (!metadata.is_object()) return;
    for (const char* key : {RUN_KIND_KEY, RUN_STAMP_KEY, RUN_ID_KEY, RUN_POSITION_KEY, RUN_SIZE_KEY, RUN_COMPLETE_KEY,
                            RUN_HEAD_OF_KEY, RUN_REMOVED_KEY, RUN_FENCE_KEY})
        metadata.erase(key);
    // erase returns the iterator after the removed entry, so the loop advances by itself only when
    // nothing was erased.
    for (auto it = metadata.begin(); it != metadata.end();) {
        if (it.key().rfind(RUN_GONE_PREFIX, 0) == 0) it = metadata.erase(it);
        else ++it;
    }
}

// Runs come out in the order they first appear in heads, and records that of cannot parse are
// skipped. The start head and complete head of one run give a single entry.
std::vector<FileRun> runs_of(const std::vector<Chunk>& heads) {
    std::vector<FileRun> out;
    for (const auto& head : heads) {
        auto run = FileRun::of(head.metadata);
        if (!run) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const FileRun& r) { return r.id() == run->id(); });
        if (same != out.end()) same->merge(*run);
        else out.push_back(std::move(*run));
    }
    return out;
}

std::vector<FileRun> complete_runs(const std::vector<Chunk>& heads) {
    std::vector<FileRun> out = runs_of(heads);
    // This has to follow the merge in runs_of: a removal record anywhere in heads can cancel a
    // complete head of the same run.
    std::erase_if(out, [](const FileRun& r) { return !r.complete(); });
    std::sort(out.begin(), out.end(), [](const FileRun& a, const FileRun& b) { return a.newer_than(b); });
    return out;
}

// Gives none when heads is empty or each run in it is unfinished or removed.
std::optional<FileRun> newest_run(const std::vector<Chunk>& heads) {
    auto runs = complete_runs(heads);
    if (runs.empty()) return std::nullopt;
    return std::move(runs.front());
}

}  // namespace zanth_tessel::indexer::vector::utils
