#pragma once
// RunStore: what the run protocol (run_protocol.hpp) and its reader (run_reader.hpp) need of a
// store besides the writes of the run's batches. `read` gives ids and metadata; `remove_found`
// deletes only ids a read has just found.
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"

namespace zanth_tessel::indexer::vector::utils {

class RunStore {
public:
    virtual ~RunStore() = default;
    virtual std::vector<zanth_core::Chunk> read(const zanth_datastore::Filter& filters) = 0;
    // Whole records (texts too), a page of them when `options` names one.
    virtual std::vector<zanth_core::Chunk> read_records(const zanth_datastore::Filter& filters,
                                                        const std::optional<zanth_datastore::QueryOptions>& options) = 0;
    virtual long count(const zanth_datastore::Filter& filters) = 0;
    // Stores records whose ids are stored nowhere yet.
    virtual void write(const std::vector<zanth_core::Chunk>& records) = 0;
    virtual void remove(const zanth_datastore::Filter& filters) = 0;
    virtual void remove_found(const zanth_datastore::Filter& filters, const std::vector<std::string>& ids) = 0;
    // Whether one write is applied whole or not at all, so that a run's mark may ride on its last
    // batch; otherwise the mark is a write of its own.
    virtual bool applies_write_whole() const = 0;
};

}  // namespace zanth_tessel::indexer::vector::utils
