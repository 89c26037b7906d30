#include "zanth_tessel/indexer/vector/utils/run_reader.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/zanth_datastore/core/record_order.hpp"

namespace zanth_tessel::indexer::vector::utils {

using zanth_core::Chunk;
using zanth_datastore::Filter;
using zanth_datastore::QueryOptions;

namespace {

void by_position(std::vector<Chunk>& records) {
    std::sort(records.begin(), records.end(), [](const Chunk& a, const Chunk& b) {
        return a.metadata.value(RUN_POSITION_KEY, 0LL) < b.metadata.value(RUN_POSITION_KEY, 0LL);
    });
}

}  // namespace

std::vector<Chunk> RunReader::heads(const std::string& file_id) {
    return FileRun::read_heads([this](const Filter& f) { return store_.read(f); }, file_id);
}

std::optional<FileRun> RunReader::current_run(const std::string& file_id) {
    for (auto& run : complete_runs(heads(file_id)))
        if (store_.count(run.chunks()) >= run.expected()) return std::move(run);
    return std::nullopt;
}

std::optional<Chunk> RunReader::find_record(const Filter& chunk, const std::string& file_id) {
    auto records = store_.read_records(chunk, std::nullopt);
    if (records.empty()) return std::nullopt;
    // A chunk-level write beside the current run wins (unless the run outranks it), else the
    // current run's record; a run still being written is not read.
    auto current = current_run(file_id);
    for (auto& r : records)
        if (!FileRun::is_run_record(r.metadata) && FileRun::loose_record_shown(r.metadata, current)) return std::move(r);
    for (auto& r : records)
        if (current && r.metadata.value(RUN_ID_KEY, std::string()) == current->id()) return std::move(r);
    return std::nullopt;
}

RunReader::Page RunReader::file_page(const std::string& file_id, long offset, long size) {
    auto read = heads(file_id);
    // A first page that holds the newest complete run whole (a read-back after indexing) comes
    // from one read of the file's records: the heads again, the runs' chunks and the records
    // shown beside them, all as they stood at one moment.
    if (auto newest = newest_run(read); newest && offset == 0 && size >= newest->size())
        return one_read_page(file_id, size);
    Page out;
    for (int attempt = 0;; ++attempt) {
        // The newest complete run whose chunks are all stored.
        std::optional<FileRun> current;
        long stored = 0;
        bool passed_over = false;
        for (auto& run : complete_runs(read)) {
            out.records = version_page(file_id, run, offset, size, out.total, stored);
            if (stored >= run.expected()) {
                current = std::move(run);
                break;
            }
            passed_over = true;
        }
        if (!current) out.records = version_page(file_id, std::nullopt, offset, size, out.total, stored);
        out.version = current ? Value(current->id()) : Value();
        long promised = std::max(out.total, current ? static_cast<long>(current->expected()) : 0L);
        bool short_page = static_cast<long>(out.records.size()) < std::clamp(promised - offset, 0L, size);
        if ((!short_page && !passed_over) || attempt == 2) return out;
        // Short, or a run passed over: a newer run may have taken its place while the page was
        // read (else chunks were deleted from it, or it is torn, and the page stands).
        auto now = heads(file_id);
        auto newest = newest_run(now), was = newest_run(read);
        if ((newest ? newest->id() : "") == (was ? was->id() : "")) return out;
        read = std::move(now);
    }
}

RunReader::Page RunReader::one_read_page(const std::string& file_id, long size) {
    std::vector<Chunk> records = store_.read_records(FileRun::file_records(file_id), std::nullopt);
    // The heads as `heads` reads them, the chunks of each run, the records outside runs.
    std::vector<Chunk> heads, earlier, loose;
    std::map<std::string, long long> chunks_of;
    for (const auto& r : records) {
        if (FileRun::is_head_of(r.metadata, file_id)) heads.push_back(r);
        else if (FileRun::is_earlier_head(r.metadata)) earlier.push_back(r);
        if (!FileRun::is_run_record(r.metadata)) loose.push_back(r);
        else if (!FileRun::is_head_record(r.metadata)) ++chunks_of[r.metadata.value(RUN_ID_KEY, std::string())];
    }
    if (complete_runs(heads).empty()) heads.insert(heads.end(), earlier.begin(), earlier.end());
    Page out;
    std::optional<FileRun> current;
    for (auto& run : complete_runs(heads))
        if (chunks_of[run.id()] >= run.expected()) {
            current = std::move(run);
            break;
        }
    std::erase_if(loose, [&](const Chunk& r) { return !FileRun::loose_record_shown(r.metadata, current); });
    const QueryOptions page{size, 0, std::string("metadata.order")};
    if (!current) {
        out.total = static_cast<long>(loose.size());
        zanth_datastore::apply_query_options(loose, page);
        out.records = std::move(loose);
        return out;
    }
    out.version = Value(current->id());
    std::vector<Chunk> chunks;
    for (auto& r : records)
        if (FileRun::is_run_record(r.metadata) && r.metadata.value(RUN_ID_KEY, std::string()) == current->id() &&
            r.metadata.value(RUN_POSITION_KEY, 0LL) >= (current->has_head_record() ? 1 : 0))
            chunks.push_back(std::move(r));
    long stored = 0;
    if (!loose.empty()) {
        out.records = beside_chunk_level(std::move(loose), std::move(chunks), page, out.total, stored);
        return out;
    }
    by_position(chunks);
    out.total = static_cast<long>(chunks.size());
    if (static_cast<long>(chunks.size()) > size) chunks.resize(static_cast<std::size_t>(size));
    out.records = std::move(chunks);
    return out;
}

std::vector<Chunk> RunReader::beside_chunk_level(std::vector<Chunk> shown, std::vector<Chunk> chunks,
                                                 const QueryOptions& page, long& total, long& stored) {
    // Both listed, the chunk-level record of a chunk winning.
    std::set<std::string> written_alone;
    for (auto& r : shown) {
        r.id = r.metadata.value("chunk_id", r.id);
        written_alone.insert(r.id);
    }
    stored = 0;
    for (auto& r : chunks) {
        ++stored;
        r.id = r.metadata.value("chunk_id", r.id);  // ordered by the chunk id's position, as the others
        if (!written_alone.count(r.id)) shown.push_back(std::move(r));
    }
    total = static_cast<long>(shown.size());
    zanth_datastore::apply_query_options(shown, page);
    return shown;
}

std::vector<Chunk> RunReader::version_page(const std::string& file_id, const std::optional<FileRun>& current,
                                           long offset, long size, long& total, long& stored) {
    const Filter loose = FileRun::loose_records(file_id);
    const QueryOptions page{size, offset, std::string("metadata.order")};
    if (!current) {
        total = store_.count(loose);
        return store_.read_records(loose, page);
    }
    std::vector<Chunk> shown;
    if (store_.count(loose) > 0)
        for (auto& r : store_.read_records(loose, std::nullopt))
            if (FileRun::loose_record_shown(r.metadata, current)) shown.push_back(std::move(r));
    if (shown.empty()) {
        if (offset == 0 && size >= current->size()) {
            // The whole run in one page: what comes back is what is stored. Asked for by run id
            // alone (a store finds that by its index), the head left out here.
            auto records = store_.read_records(current->records(), std::nullopt);
            if (current->has_head_record())
                std::erase_if(records, [](const Chunk& r) { return r.metadata.value(RUN_POSITION_KEY, 0LL) == 0; });
            by_position(records);
            total = stored = static_cast<long>(records.size());
            return records;
        }
        // Chunks deleted from the run leave gaps in its positions: counted, then paged in order.
        total = stored = store_.count(current->chunks());
        if (stored < current->expected()) return {};  // short: not the file's version
        if (total < current->size())
            return store_.read_records(current->chunks(), QueryOptions{size, offset, RUN_POSITION_FIELD});
        // The run's positions are its listing order: the page is a range of its own size.
        auto records = store_.read_records(current->positions(offset, offset + size), std::nullopt);
        by_position(records);
        return records;
    }
    // Chunk-level writes beside the run.
    return beside_chunk_level(std::move(shown), store_.read_records(current->chunks(), std::nullopt), page, total,
                              stored);
}

}  // namespace zanth_tessel::indexer::vector::utils
