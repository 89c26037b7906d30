#pragma once
// FileRun: one `index_file_chunks` call's version of a file in a vector store. Its records are
// stored under ids of their own (chunk id, "@", run id), so a run never overwrites the records of
// another, beside a head record of its own (id "@" and the run id, position 0) that names the
// run, its rank and its size. The head is written complete with the run's last records (and, in
// a run of several batches, not complete with its first, so that runs starting meanwhile rank
// above it). Only then are the file's older runs and its chunk-level records deleted. Readers take the newest
// complete run: a run that stopped part-way is never read, and the version before it stays
// whole. Positions are the records' places in the listing order (from 1), so a page is a range
// query of its own size. docs/indexer.md has the whole design.
//
// Records of the previous layout are read too: runs whose mark sits on their record at position
// 0 (positions from 0, no head record), and plain records under bare chunk ids.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "support/value.hpp"

namespace zanth_tessel::indexer::vector::utils {

// The bookkeeping keys a run adds to each record's metadata; never part of a chunk read back.
inline constexpr const char* RUN_KIND_KEY = "zt_kind";  // "run", "head" or "chunk"
inline constexpr const char* RUN_STAMP_KEY = "zt_run";  // the run's rank (microseconds, see FileRun::start)
inline constexpr const char* RUN_ID_KEY = "zt_run_id";  // rank and a random part, as text
inline constexpr const char* RUN_POSITION_KEY = "zt_position";
inline constexpr const char* RUN_SIZE_KEY = "zt_run_size";      // on the head: the run's number of chunks
inline constexpr const char* RUN_COMPLETE_KEY = "zt_complete";  // on the head, once the run is whole
// On the head: "zt_gone_<position>" for each chunk `delete_chunk` took from the run.
inline constexpr const char* RUN_GONE_PREFIX = "zt_gone_";
// On a run's removal record (a head of its own, written when a failed or abandoned run takes
// itself back): the run's id. A write of the run that lands later (its caller stopped waiting,
// the store applied it anyway) cannot make the run current: readers and settles pass it over. The
// key is not `zt_run_id`, so that deleting the run's records by run id leaves it.
inline constexpr const char* RUN_REMOVED_KEY = "zt_removed";
// On a removal record: "removed", a text a delete of the file's other records can leave out.
inline constexpr const char* RUN_FENCE_KEY = "zt_fence";
// On heads and stamped chunk-level writes: the file id again, so that a file's heads are found by
// an equality that matches them alone. A store such as Chroma gathers every record each condition
// matches: `zt_position` 0 or `zt_kind` "head" match the heads of every file, so a heads read
// named that way grew with the collection.
inline constexpr const char* RUN_HEAD_OF_KEY = "zt_head_of";
inline constexpr const char* RUN_POSITION_FIELD = "metadata.zt_position";
inline constexpr const char* RUN_ID_FIELD = "metadata.zt_run_id";

class FileRun {
public:
    // A new run started at `now` (microseconds since the epoch). It ranks above every run in
    // `heads` (records of `heads()`, complete or not), whatever the clocks of their writers said.
    // Runs of one rank (they read the same heads) are ordered by `now`, which is in their ids.
    static FileRun start(long long now, const std::vector<zanth_core::Chunk>& heads);
    // The run a head record names; none when the metadata is not a head's.
    static std::optional<FileRun> of(const Value& metadata);

    const std::string& id() const { return id_; }
    long long rank() const { return rank_; }
    long long size() const { return size_; }
    // The chunks a whole run holds: its size less those `delete_chunk` took.
    long long expected() const { return size_ - static_cast<long long>(gone_.size()); }
    // Takes in what another head record of this run says (complete, chunks taken).
    void merge(const FileRun& other);
    // Complete, and not named removed by a removal record.
    bool complete() const { return complete_ && !removed_; }
    bool removed() const { return removed_; }
    // Whether the run has a head record of its own (else its mark is on its first chunk's record).
    bool has_head_record() const { return first_position_ == 1; }
    // Higher rank first; the id (its start, then a random part) breaks a tie.
    bool newer_than(const FileRun& other) const;
    // Whether a record stamped by a run or a chunk-level write ranks below this run. A record
    // of no run and without a stamp (earlier releases) does.
    bool outranks(const Value& metadata) const;

    // Gives each record its run id, its position in the listing order ("metadata.order", then
    // the position its chunk id ends with, then the id) and the bookkeeping keys; the run's size
    // is their number.
    void tag(std::vector<zanth_core::Chunk>& records);
    // The run's head record, marked complete or not. The two are records of their own: what a
    // `delete_chunk` notes on the first stays when the complete one is written.
    zanth_core::Chunk head_record(const std::string& file_id, bool complete) const;
    // The run's removal record: it names the run removed for every reader and later run.
    zanth_core::Chunk removal_record(const std::string& file_id) const;
    // Whether `record` is this run's head marked complete: the write that carries it is the mark.
    bool is_complete_head(const zanth_core::Chunk& record) const;

    // This run's records (head included), and its chunk records at listing indexes [begin, end).
    zanth_datastore::Filter records() const;
    zanth_datastore::Filter chunks() const;
    zanth_datastore::Filter positions(long long begin, long long end) const;
    zanth_datastore::Filter head() const;
    // The head records of the run `run_id` of `file_id` (`earlier`: heads written before
    // `zt_head_of`, by the run id and position 0).
    static zanth_datastore::Filter run_heads(const std::string& file_id, const std::string& run_id,
                                             bool earlier = false);
    // The file's records of runs ranked below this one, heads included.
    zanth_datastore::Filter older(const std::string& file_id) const;
    // The id of this run's head record.
    std::string head_id() const { return "@" + id_; }

    // Whether a record belongs to a run ranked below this one (as `older` selects it).
    bool is_older(const Value& metadata) const;
    // Whether a record belongs to no run (as `loose_records` selects it).
    static bool is_loose(const Value& metadata) { return !is_run_record(metadata); }
    // Whether a record is a head record of its own, or a removal record (not a chunk).
    static bool is_head_record(const Value& metadata);

    // The heads of the file's runs, complete or not, and its stamped chunk-level records (those
    // written with `zt_head_of`).
    static zanth_datastore::Filter heads(const std::string& file_id);
    // Whether a record is one that `heads(file_id)` selects.
    static bool is_head_of(const Value& metadata, const std::string& file_id);
    // Every record of the file: heads, runs, removal records, chunk-level writes.
    static zanth_datastore::Filter file_records(const std::string& file_id);
    // Heads of the same kinds written before `zt_head_of`, and the runs of the layout before head
    // records, are found among all the file's records (`earlier_heads`, then `is_earlier_head`).
    static zanth_datastore::Filter earlier_heads(const std::string& file_id);
    static bool is_earlier_head(const Value& metadata);
    // The heads of `file_id` as `heads` reads them through `read`; when they name no complete run
    // (a file not indexed yet, or indexed before `zt_head_of`), the earlier heads too. A head of
    // this layout was written by a run that read the earlier ones and ranks above them.
    static std::vector<zanth_core::Chunk> read_heads(
        const std::function<std::vector<zanth_core::Chunk>(const zanth_datastore::Filter&)>& read,
        const std::string& file_id);
    // The file's records that belong to no run (chunk-level writes, plain records of earlier
    // releases).
    static zanth_datastore::Filter loose_records(const std::string& file_id);
    // Every record of the file but the removal records, which a delete of the file keeps: a
    // write of a removed run that lands after the delete is still not read. The file's next run
    // removes them.
    static zanth_datastore::Filter all_but_removals(const std::string& file_id);
    static bool is_run_record(const Value& metadata);
    // The chunk records of runs ranked below `rank` among those `filters` selects.
    static zanth_datastore::Filter in_runs(const zanth_datastore::Filter& filters, long long rank);
    // Whether a record outside any run is read beside `current` (none: the file has no run).
    // Chunk-level writes are, unless ranked below it; plain records of earlier releases only
    // beside a run of that layout, since a run with a head record was written after them.
    static bool loose_record_shown(const Value& metadata, const std::optional<FileRun>& current);
    // Marks a chunk-level write as such, stamped with the rank and id of `stamp` (a run started
    // for it), so that a run that started before it keeps it and one that started after replaces it.
    static void mark_chunk_level(Value& metadata, const FileRun& stamp);
    // The key a head holds once `delete_chunk` took its chunk at `position`.
    static std::string gone_key(long long position);
    // The metadata without the bookkeeping keys.
    static void strip(Value& metadata);

private:
    FileRun(long long rank, std::string id, long long size, bool complete, long long first_position,
            std::set<std::string> gone = {}, bool removed = false)
        : rank_(rank), id_(std::move(id)), size_(size), complete_(complete), removed_(removed),
          first_position_(first_position), gone_(std::move(gone)) {}

    long long rank_;
    std::string id_;
    long long size_;
    bool complete_;
    bool removed_;
    long long first_position_;
    std::set<std::string> gone_;  // the head's zt_gone_ keys
};

// The runs `heads` name, each once (its head records merged).
std::vector<FileRun> runs_of(const std::vector<zanth_core::Chunk>& heads);
// The newest complete run among `heads` (records of `FileRun::heads`).
std::optional<FileRun> newest_run(const std::vector<zanth_core::Chunk>& heads);
// The complete runs among `heads`, newest first.
std::vector<FileRun> complete_runs(const std::vector<zanth_core::Chunk>& heads);

}  // namespace zanth_tessel::indexer::vector::utils
