#include "zanth_tessel/indexer/vector/utils/runs_in_progress.hpp"

#include <algorithm>

#include "platform/zanth_core/concurrency.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/vector/utils/file_run.hpp"

namespace zanth_tessel::indexer::vector::utils {

RunsInProgress::Ticket::~Ticket() { owner_.leave(*entry_); }

void RunsInProgress::Ticket::call(const std::function<void()>& operation) {
    {
        std::lock_guard lock(owner_.mutex_);
        if (entry_->abandoned && !entry_->marked) throw CancelledError("the run " + entry_->run_id + " was abandoned");
    }
    operation();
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
                                                              std::shared_ptr<zanth_datastore::BaseDataStore> store) {
    auto entry = std::make_shared<Entry>();
    entry->run_id = std::move(run_id);
    entry->store = std::move(store);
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
    std::vector<std::shared_ptr<Entry>> runs, stopped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        runs = entries_;
        for (auto& entry : runs) {
            entry->abandoned = true;
            if (!entry->marked) stopped.push_back(entry);
        }
    }
    Abandoned out;
    std::vector<bool> deleted(stopped.size(), false);
    for (std::size_t i = 0; i < stopped.size(); ++i) {
        try {
            zanth_datastore::BaseVectorCapability& vector = stopped[i]->store->vector();
            zanth_core::syncify([&vector](const zanth_datastore::Filter& f) { vector.remove(f); })(
                zanth_datastore::F::eq(RUN_ID_FIELD, stopped[i]->run_id));
            deleted[i] = true;
        } catch (const std::exception& error) {
            if (out.error.empty()) out.error = error.what();
        }
    }
    // A write under way may land after that delete: the writer deletes again when it stops.
    std::unique_lock lock(mutex_);
    bool settled = changed_.wait_for(lock, wait, [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& e) { return e->left; });
    });
    if (!settled && out.error.empty()) out.error = "the run did not stop in time";
    for (std::size_t i = 0; i < stopped.size(); ++i) {
        if (!stopped[i]->error.empty() && out.error.empty()) out.error = stopped[i]->error;
        if (deleted[i] && stopped[i]->left && stopped[i]->error.empty()) ++out.removed;
    }
    return out;
}

}  // namespace zanth_tessel::indexer::vector::utils
