#pragma once
// RunReader: the reader's half of the run protocol (run_protocol.hpp) against a RunStore. A
// file's version is the newest complete run whose chunks are all stored (a run short of them, torn
// by a delete while it wrote, is never read); chunk-level records are shown beside it unless it
// outranks them. A page of the listing re-reads the heads when it comes back short, since a newer
// run may have replaced the one read meanwhile.
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "support/value.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"
#include "zanth_tessel/indexer/vector/utils/run_store.hpp"

namespace zanth_tessel::indexer::vector::utils {

class RunReader {
public:
    explicit RunReader(RunStore& store) : store_(store) {}

    // The file's version: the newest complete run whose chunks are all stored.
    std::optional<FileRun> current_run(const std::string& file_id);
    // The stored record of a chunk (`chunk` selects its records) that the listing shows.
    std::optional<zanth_core::Chunk> find_record(const zanth_datastore::Filter& chunk, const std::string& file_id);

    struct Page {
        std::vector<zanth_core::Chunk> records;
        long total = 0;  // the chunks listed
        Value version;   // the run read (null for a file without one)
    };
    Page file_page(const std::string& file_id, long offset, long size);

private:
    // The page of the version `current` (none: the file's records outside runs); `stored` the
    // number of its chunks stored.
    std::vector<zanth_core::Chunk> version_page(const std::string& file_id, const std::optional<FileRun>& current,
                                                long offset, long size, long& total, long& stored);
    std::vector<zanth_core::Chunk> heads(const std::string& file_id);
    // The first page, from one read of every record of the file.
    Page one_read_page(const std::string& file_id, long size);
    // The run's chunks listed with the chunk-level records `shown` beside it, the chunk-level
    // record of a chunk in place of the run's; `stored` the run's chunks.
    static std::vector<zanth_core::Chunk> beside_chunk_level(std::vector<zanth_core::Chunk> shown,
                                                             std::vector<zanth_core::Chunk> chunks,
                                                             const zanth_datastore::QueryOptions& page, long& total,
                                                             long& stored);

    RunStore& store_;
};

}  // namespace zanth_tessel::indexer::vector::utils
