#pragma once
// RequestCombiner: the turn-taking the Chroma combiners share. Each caller queues its item and
// waits; whoever finds no request of its item's kind in flight takes a group of the waiting items
// of that kind, sends them as one request, and wakes the others. A caller returns once a request
// carried its item, so at most one request of each kind is in flight and every item goes in the
// first request that has room for it.
#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zanth_datastore {

// Whether a joined request that failed got no answer at all (no connection, a time-out): sending
// its items again one by one would only wait as long again, so each fails with it.
bool got_no_answer(const std::exception_ptr& failure);

// `Item` has a `bool done`, set here once a request carried it, and a `std::exception_ptr error`.
template <class Item>
class RequestCombiner {
public:
    // Waits until a request carried `item`. `take(waiting, kind)` removes from the queue, and
    // returns, the items of `kind` one request carries (called with the queue locked);
    // `send(group)` sends them and records each item's outcome in its `error`. Whatever throws
    // between the taking and the end of the sending fails the group's items with it, and the
    // kind's turn passes on: a later caller of the kind never waits on a request that is not out.
    template <class Take, class Send>
    void submit(Item& item, const std::string& kind, Take take, Send send) {
        std::unique_lock lock(mutex_);
        waiting_.push_back(&item);
        bool& busy = busy_[kind];
        while (!item.done) {
            if (busy) {
                answered_.wait(lock);
                continue;
            }
            busy = true;
            std::vector<Item*> group;
            std::exception_ptr failure;
            try {
                group = take(waiting_, kind);
                lock.unlock();
                send(group);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!lock.owns_lock()) lock.lock();
            if (failure && group.empty()) {
                // Nothing was taken: this caller's item fails alone.
                std::erase(waiting_, &item);
                group.push_back(&item);
            }
            for (Item* carried : group) {
                if (failure && !carried->error) carried->error = failure;
                carried->done = true;
            }
            busy = false;
            answered_.notify_all();
        }
    }

    // Items waiting for a request to carry them.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<Item*> waiting_;
    std::map<std::string, bool> busy_;  // kinds with a request in flight
};

}  // namespace zanth_datastore
