#include "zanth_tessel/indexer/vector/utils/runs_in_progress.hpp"

#include <algorithm>
#include <thread>

#include "platform/zanth_core/concurrency.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"

namespace zanth_tessel::indexer::vector::utils {

RunsInProgress::Ticket::~Ticket() { owner_.leave(*entry_); }

void RunsInProgress::Ticket::call(const std::function<void()>& operation) {
    {
        std::lock_guard lock(owner_.mutex_);
        if (entry_->abandoned && !entry_->marked) throw CancelledError("the run " + entry_->run_id + " was abandoned");
        entry_->writing = true;
    }
    // A call that throws may have been applied all the same (a time-out, a lost reply).
    struct Done {
        RunsInProgress& owner;
        Entry& entry;
        bool answered = false;
        ~Done() {
            std::lock_guard lock(owner.mutex_);
            entry.writing = false;
            entry.unanswered = entry.unanswered || !answered;
        }
    } done{owner_, *entry_};
    operation();
    done.answered = true;
}

void RunsInProgress::Ticket::marked() {
    std::lock_guard lock(owner_.mutex_);
    // Abandoned while its mark was out: the run goes, though the store may have applied the mark.
    if (entry_->abandoned) throw CancelledError("the run " + entry_->run_id + " was abandoned");
    entry_->marked = true;
}

void RunsInProgress::Ticket::removal_failed(const std::string& error) {
    std::lock_guard lock(owner_.mutex_);
    entry_->error = error;
}

std::unique_ptr<RunsInProgress::Ticket> RunsInProgress::enter(std::string run_id,
                                                              std::shared_ptr<zanth_datastore::BaseDataStore> store,
                                                              zanth_core::Chunk removal) {
    auto entry = std::make_shared<Entry>();
    entry->run_id = std::move(run_id);
    entry->store = std::move(store);
    entry->removal = std::move(removal);
    std::lock_guard lock(mutex_);
    if (closed_) throw CancelledError("the indexer's runs were abandoned");
    entries_.push_back(entry);
    return std::make_unique<Ticket>(*this, std::move(entry));
}

void RunsInProgress::leave(Entry& entry) {
    std::lock_guard lock(mutex_);
    entry.left = true;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == &entry; }),
                   entries_.end());
    changed_.notify_all();
}

RunsInProgress::Abandoned RunsInProgress::abandon(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    struct Stop {
        std::shared_ptr<Entry> entry;
        bool fence = false;   // write its removal record
        bool remove = false;  // delete its records (no call of it is out)
    };
    std::vector<std::shared_ptr<Entry>> runs, stopped;
    std::vector<Stop> stops;
    std::size_t completed = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        runs = entries_;
        for (auto& entry : runs) {
            entry->abandoned = true;
            if (entry->marked) {
                ++completed;
                continue;
            }
            stopped.push_back(entry);
            // Checked under the lock that `call` takes: a run with no call out makes none now.
            bool fence = entry->writing || entry->unanswered;
            if (fence || !entry->writing) stops.push_back({entry, fence, !entry->writing});
        }
    }
    // The deletes go at once, side by side (a store joins them), each on a thread of its own so
    // that a store that does not answer holds none past the deadline.
    struct Deletes {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t pending = 0;
        std::string error;
    };
    auto deletes = std::make_shared<Deletes>();
    deletes->pending = stops.size();
    for (auto& stop : stops) {
        auto job = [deletes, stop] {
            std::string error;
            zanth_datastore::BaseVectorCapability& vector = stop.entry->store->vector();
            // The removal record first, as a writer's own removal does (run_protocol.hpp).
            try {
                if (stop.fence) vector.create_apart({stop.entry->removal});
            } catch (const std::exception& e) {
                error = e.what();
            }
            try {
                if (stop.remove)
                    zanth_core::syncify([&vector](const zanth_datastore::Filter& f) { vector.remove(f); })(
                        zanth_datastore::F::eq(RUN_ID_FIELD, stop.entry->run_id));
            } catch (const std::exception& e) {
                if (error.empty()) error = e.what();
            }
            std::lock_guard lock(deletes->mutex);
            if (deletes->error.empty()) deletes->error = error;
            --deletes->pending;
            deletes->done.notify_all();
        };
        if (run_apart_) run_apart_(std::move(job));
        else std::thread(std::move(job)).detach();
    }
    Abandoned out;
    out.completed = completed;
    {
        std::unique_lock lock(deletes->mutex);
        if (!deletes->done.wait_until(lock, deadline, [&] { return deletes->pending == 0; }))
            out.error = "the store did not answer the deletes in time";
        else out.error = deletes->error;
    }
    // The writers delete their records (again) when they stop.
    std::unique_lock lock(mutex_);
    bool settled = changed_.wait_until(lock, deadline, [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& e) { return e->left; });
    });
    if (!settled && out.error.empty()) out.error = "the run did not stop in time";
    for (const auto& entry : stopped) {
        if (!entry->error.empty() && out.error.empty()) out.error = entry->error;
        if (entry->left && entry->error.empty()) ++out.removed;
    }
    return out;
}

}  // namespace zanth_tessel::indexer::vector::utils
