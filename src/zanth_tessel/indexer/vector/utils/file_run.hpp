#pragma once
// FileRun: one `index_file_chunks` call's version of a file in a vector store. Its records are
// stored under ids of their own (chunk id, "@", run id), so a run never overwrites the records of
// another; the run's head (the record at position 0) is marked complete once every record is
// written, and only then are the file's older runs and its chunk-level records deleted. Readers
// take the newest complete run: a run that stopped part-way is never read, and the version
// before it stays whole. Positions are the records' places in the listing order, so a page is a
// range query of its own size. docs/indexer.md has the whole design.
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "support/value.hpp"

namespace zanth_tessel::indexer::vector::utils {

// The bookkeeping keys a run adds to each record's metadata; never part of a chunk read back.
inline constexpr const char* RUN_KIND_KEY = "zt_kind";  // "run"
inline constexpr const char* RUN_STAMP_KEY = "zt_run";  // start time, microseconds since the epoch
inline constexpr const char* RUN_ID_KEY = "zt_run_id";  // stamp and a random part, as text
inline constexpr const char* RUN_POSITION_KEY = "zt_position";
inline constexpr const char* RUN_SIZE_KEY = "zt_run_size";
inline constexpr const char* RUN_COMPLETE_KEY = "zt_complete";  // on the head, once the run is whole

class FileRun {
public:
    // A new run, stamped now.
    static FileRun start();
    // The run a head record belongs to; none when the metadata is not a run's.
    static std::optional<FileRun> of(const Value& metadata);

    const std::string& id() const { return id_; }
    long long stamp() const { return stamp_; }
    long long size() const { return size_; }
    // Later start first; the id breaks a tie.
    bool newer_than(const FileRun& other) const;

    // Gives each record its run id, its position in the listing order ("metadata.order", then
    // the position its chunk id ends with, then the id) and the bookkeeping keys.
    void tag(std::vector<zanth_core::Chunk>& records);

    // This run's records, and those of them whose positions are in [begin, end).
    zanth_datastore::Filter records() const;
    zanth_datastore::Filter positions(long long begin, long long end) const;
    zanth_datastore::Filter head() const;
    // The file's records of runs that started before this one.
    zanth_datastore::Filter older(const std::string& file_id) const;

    // The complete heads of the file's runs.
    static zanth_datastore::Filter complete_heads(const std::string& file_id);
    // The file's records that belong to no run (chunk-level writes, records of earlier releases).
    static zanth_datastore::Filter loose_records(const std::string& file_id);
    static bool is_run_record(const Value& metadata);
    // The metadata without the bookkeeping keys.
    static void strip(Value& metadata);

private:
    FileRun(long long stamp, std::string id, long long size) : stamp_(stamp), id_(std::move(id)), size_(size) {}

    long long stamp_;
    std::string id_;
    long long size_;
};

// The newest complete run among `heads` (records of `complete_heads`).
std::optional<FileRun> newest_run(const std::vector<zanth_core::Chunk>& heads);

}  // namespace zanth_tessel::indexer::vector::utils
