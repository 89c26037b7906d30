#pragma once
// RunProtocol: one `index_file_chunks` call's run (file_run.hpp) against a RunStore.
//   start    reads the file's heads and ranks the run above them;
//   batches  the run's records in batches with its head: not complete with the first when there
//            are several, complete with the last (the mark) on a store that applies a write
//            whole, else complete in a write of its own after the batches;
//   settle   after the mark, one read of the file's records: the run fails, and removes itself,
//            when a later run is complete and whole or when its own records fell short of its
//            size (a delete came meanwhile); else it deletes what it outranks;
//   remove   names the run removed in a record of its own, then deletes its records by run id
//            (a failed or abandoned run). A write of the run still out may land after that
//            delete; the removal record keeps it from ever being read as the file.
// Abandoning runs of an ending process is RunsInProgress's (runs_in_progress.hpp).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"
#include "zanth_tessel/indexer/vector/utils/run_store.hpp"

namespace zanth_tessel::indexer::vector::utils {

class RunProtocol {
public:
    // Reads the heads, then the clock (`now`, microseconds since the epoch): the run ranks above
    // every run and chunk-level write stored then.
    static RunProtocol start(RunStore& store, std::string file_id, const std::function<long long()>& now);

    const FileRun& run() const { return run_; }

    // Tags the records as the run's and splits them into the writes of the run, the mark last.
    std::vector<std::vector<zanth_core::Chunk>> batches(std::vector<zanth_core::Chunk> records, long batch_size);

    struct Settled {
        bool success = false;
        std::string error_message;
        long replaced = 0;  // chunk records deleted: earlier versions, stopped runs, chunk-level writes
    };
    // After the mark was answered; `fence` as for `remove`, should the run fail.
    Settled settle(bool fence);

    // Deletes the run's records, by run id (a batch applied whose reply was lost goes too);
    // `fence`: a write of the run may still land (it failed without an answer), so its removal
    // record goes first.
    void remove(bool fence = true);

private:
    RunProtocol(RunStore& store, std::string file_id, FileRun run)
        : store_(store), file_id_(std::move(file_id)), run_(std::move(run)) {}

    RunStore& store_;
    std::string file_id_;
    FileRun run_;
};

}  // namespace zanth_tessel::indexer::vector::utils
