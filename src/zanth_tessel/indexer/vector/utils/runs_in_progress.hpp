#pragma once
// RunsInProgress: the file runs an indexer is writing, so that a process told to end can take
// back the ones under way instead of leaving their records beside the files' current versions
// (where a plain query of the store, which knows nothing of runs, finds every chunk twice).
//
// A run registers with `enter` and makes each store call through its Ticket. `abandon` stops
// every run whose mark has not been answered: its next store call (or the answer of its call
// out) raises CancelledError (the writer then deletes what it wrote). A run with a write out, or
// one whose write failed without an answer, gets its removal record at once (file_run.hpp), sent
// apart from the writes in flight, so that no write of it that lands later, however late, is
// read. A run with no call out has its records deleted at once by run id as well, in case the
// writer never gets that far; one with a call out is left to its writer, since that write may
// land after any delete made now. A run already marked completes. After `abandon` no run starts.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zanth_datastore/core/base_data_store.hpp"

namespace zanth_tessel::indexer::vector::utils {

class RunsInProgress {
    struct Entry {
        std::string run_id;
        std::shared_ptr<zanth_datastore::BaseDataStore> store;
        zanth_core::Chunk removal;  // the run's removal record
        bool unanswered = false;    // a store call of the run failed without an answer
        bool abandoned = false;
        bool marked = false;
        bool left = false;
        bool writing = false;  // a store call of the run is out
        std::string error;  // the writer's failure to delete its records
    };

public:
    // How `abandon` runs each delete apart from the others (by default a thread of its own).
    using RunApart = std::function<void(std::function<void()>)>;
    explicit RunsInProgress(RunApart run_apart = {}) : run_apart_(std::move(run_apart)) {}

    class Ticket {
    public:
        Ticket(RunsInProgress& owner, std::shared_ptr<Entry> entry) : owner_(owner), entry_(std::move(entry)) {}
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        // Runs one store call of the run; CancelledError instead once the run is abandoned.
        void call(const std::function<void()>& operation);
        // The run's mark (the write of its last records) was answered: from here on the run
        // completes even when abandoned. CancelledError when it was abandoned first.
        void marked();
        // The writer could not delete its records after it was stopped.
        void removal_failed(const std::string& error);

    private:
        RunsInProgress& owner_;
        std::shared_ptr<Entry> entry_;
    };

    // CancelledError once `abandon` was called.
    std::unique_ptr<Ticket> enter(std::string run_id, std::shared_ptr<zanth_datastore::BaseDataStore> store,
                                  zanth_core::Chunk removal);

    struct Abandoned {
        std::size_t removed = 0;    // runs stopped and deleted
        std::size_t completed = 0;  // runs whose mark was answered: they complete
        std::string error;        // the first failure to delete, or to stop in time ("" when none)
    };
    // Waits at most `wait` for the writers to stop (or, when marked, to finish).
    Abandoned abandon(std::chrono::milliseconds wait);

private:
    void leave(Entry& entry);

    RunApart run_apart_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Entry>> entries_;
    bool closed_ = false;
};

}  // namespace zanth_tessel::indexer::vector::utils
