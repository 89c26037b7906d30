#include "zanth_tessel/indexer/vector/utils/run_protocol.hpp"

#include <exception>
#include <map>

#include "support/errors.hpp"

namespace zanth_tessel::indexer::vector::utils {

namespace F = zanth_datastore::F;
using zanth_core::Chunk;

RunProtocol RunProtocol::start(RunStore& store, std::string file_id, const std::function<long long()>& now) {
    auto heads = FileRun::read_heads([&store](const zanth_datastore::Filter& f) { return store.read(f); }, file_id);
    FileRun run = FileRun::start(now(), heads);
    return RunProtocol(store, std::move(file_id), std::move(run));
}

std::vector<std::vector<Chunk>> RunProtocol::batches(std::vector<Chunk> records, long batch_size) {
    run_.tag(records);
    std::vector<std::vector<Chunk>> out;
    auto size = static_cast<std::size_t>(batch_size);
    for (std::size_t start = 0; start < records.size(); start += size) {
        std::size_t end = std::min(records.size(), start + size);
        out.emplace_back(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(start)),
                         std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    const bool whole = store_.applies_write_whole();
    // The head with the first records ranks above it a run that starts while this one writes.
    if (out.size() > 1 || (!whole && !out.empty()))
        out.front().insert(out.front().begin(), run_.head_record(file_id_, false));
    // On a store that applies each record alone, the mark goes alone: it never lands over a short run.
    if (out.empty() || !whole) out.emplace_back();
    out.back().push_back(run_.head_record(file_id_, true));
    return out;
}

RunProtocol::Settled RunProtocol::settle(bool fence) {
    std::vector<Chunk> stored = store_.read(FileRun::file_records(file_id_));
    std::map<std::string, long long> chunks_of;  // run id: its chunk records stored
    for (const auto& record : stored)
        if (FileRun::is_run_record(record.metadata) && !FileRun::is_head_record(record.metadata))
            ++chunks_of[record.metadata.value(RUN_ID_KEY, std::string())];
    std::vector<FileRun> heads;
    std::optional<FileRun> own_head;
    for (auto& head : runs_of(stored)) {
        if (head.id() != run_.id()) heads.push_back(std::move(head));
        else if (head.complete()) own_head = std::move(head);
    }
    Settled out;
    for (const auto& head : heads) {
        if (!head.complete() || !head.newer_than(run_) || chunks_of[head.id()] < head.expected()) continue;
        remove(fence);
        out.error_message = "file_id '" + file_id_ +
                            "' was indexed again by a later run while this one wrote; the later version is kept";
        return out;
    }
    long long own = chunks_of[run_.id()];
    if (!own_head || own < own_head->expected()) {
        remove(fence);
        out.error_message = "file_id '" + file_id_ + "' lost " + std::to_string(run_.size() - own) + " of the " +
                            std::to_string(run_.size()) +
                            " chunks of this run while it wrote them (the file or its chunks were deleted meanwhile); "
                            "the run was removed";
        return out;
    }
    // What the run outranks goes: earlier runs (a tie started earlier), what stopped runs left,
    // chunk-level writes made before this run started. Deleted by the ids read.
    std::vector<std::string> outranked;
    for (const auto& record : stored) {
        if (record.metadata.value(RUN_ID_KEY, std::string()) == run_.id() || !run_.outranks(record.metadata)) continue;
        outranked.push_back(record.id);
        if (!FileRun::is_head_record(record.metadata)) ++out.replaced;
    }
    if (!outranked.empty()) store_.remove_found(F::eq("metadata.file_id", file_id_), outranked);
    out.success = true;
    return out;
}

void RunProtocol::remove(bool fence) {
    // The removal record first: once it is stored, no write of the run that lands later is read,
    // whether the delete below succeeds or not. It carries no run id, so the delete leaves it.
    std::exception_ptr failure;
    if (fence) {
        try {
            store_.write({run_.removal_record(file_id_)});
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    store_.remove(run_.records());
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zanth_tessel::indexer::vector::utils
