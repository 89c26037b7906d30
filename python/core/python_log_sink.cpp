#include "core/python_log_sink.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/gil.hpp"
#include "support/logger.hpp"

namespace zt_py {
namespace {

namespace py = pybind11;
namespace logging = zanth_tessel::logging;

// The records waiting are bounded: a library thread that logs for minutes while Python never
// takes them (no call running) cannot grow the queue without end. Past the bound the oldest
// stay and later ones are counted, and the count is logged when the queue is taken.
constexpr std::size_t kMaxWaiting = 100000;

class QueueSink : public logging::Sink {
public:
    void write(const logging::Record& record) override {
        std::lock_guard lock(mutex_);
        if (records_.size() >= kMaxWaiting) {
            ++dropped_;
        } else {
            records_.push_back(record);
        }
        waiting_.store(true, std::memory_order_release);
    }

    bool waiting() const { return waiting_.load(std::memory_order_acquire); }

    // Held across a fork (after the logging core's mutex, the order the sink takes them in), so
    // that the child's copy of the queue is whole.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    std::vector<logging::Record> take(std::size_t& dropped) {
        std::lock_guard lock(mutex_);
        waiting_.store(false, std::memory_order_relaxed);
        dropped = std::exchange(dropped_, 0);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<logging::Record> records_;
    std::size_t dropped_ = 0;
    std::atomic<bool> waiting_{false};
};

// Standard error stays silent: the module writes nothing there itself.
class DiscardSink : public logging::Sink {
public:
    void write(const logging::Record&) override {}
};

// The sink's registration with the logging core: made again in a forked child, whose core is new.
struct Registration {
    std::shared_ptr<QueueSink> queue = std::make_shared<QueueSink>();
    logging::SinkRegistration sink{queue};
    logging::ConsoleReplacement console{std::make_shared<DiscardSink>()};
};

// Installed once and kept for the life of the process (a library thread may log up to its end).
struct Installation {
    std::unique_ptr<Registration> registration = std::make_unique<Registration>();
    // One forwarder at a time, from taking a batch to its last record handed over: Python may
    // switch threads inside a handler, and a call that ends must not return while records it
    // logged are still in another thread's batch.
    std::unique_ptr<std::mutex> forwarding = std::make_unique<std::mutex>();
    // The logging core's and the queue's mutexes are held across a fork.
    std::optional<logging::ForkGuard> fork_guard;
    // What the parent held when it forked: kept in the child, never touched again (a mutex may
    // be held by a thread the child does not have).
    std::vector<std::unique_ptr<std::mutex>> left_by_fork;
    std::vector<std::unique_ptr<Registration>> registrations_left_by_fork;

    void before_fork() {
        fork_guard.emplace();
        registration->queue->lock();
    }
    void after_fork_in_parent() {
        registration->queue->unlock();
        fork_guard->in_parent();
        fork_guard.reset();
    }
    // The child's core is new: the sink registers with it again, with a queue of its own (the
    // parent's records are the parent's to forward), and gets a forwarding turn of its own.
    void after_fork_in_child() {
        fork_guard->in_child();
        fork_guard.reset();
        registrations_left_by_fork.push_back(std::move(registration));
        registration = std::make_unique<Registration>();
        left_by_fork.push_back(std::move(forwarding));
        forwarding = std::make_unique<std::mutex>();
    }
};

Installation*& installation() {
    static Installation* installed = nullptr;
    return installed;
}

int python_level(logging::Level level) {
    switch (level) {
        case logging::Level::debug: return 10;
        case logging::Level::info: return 20;
        case logging::Level::warning: return 30;
        case logging::Level::error: return 40;
    }
    return 20;
}

}  // namespace

void install_python_log_sink() {
    if (installation()) return;
    installation() = std::make_unique<Installation>().release();
    pthread_atfork([] { installation()->before_fork(); }, [] { installation()->after_fork_in_parent(); },
                   [] { installation()->after_fork_in_child(); });
}

bool log_records_waiting() { return installation() && installation()->registration->queue->waiting(); }

void forward_log_records() {
    // A handler that calls the library forwards nothing itself: the batch being handed over is
    // this thread's, and what it logs is taken by the next forward.
    thread_local bool forwarding_here = false;
    if (forwarding_here || !installation()) return;
    // The turn comes before the look at the queue: an empty queue may mean that another thread
    // took the records and is still handing them over.
    std::unique_lock turn(*installation()->forwarding, std::try_to_lock);
    if (!turn.owns_lock()) {
        // Waited for without the GIL: the forwarder holding the turn needs it to finish.
        GilRelease release;
        turn.lock();
    }
    if (!log_records_waiting()) return;
    PythonSpan span;
    forwarding_here = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{forwarding_here};
    std::size_t dropped = 0;
    const std::vector<logging::Record> records = installation()->registration->queue->take(dropped);
    // A failing handler of the host must not turn a finished call into a failure: logging's own
    // rule (Handler.handleError) applies inside it; anything else is reported as unraisable.
    py::error_scope keep_pending_error;
    try {
        py::object get_logger = py::module_::import("logging").attr("getLogger");
        for (const logging::Record& record : records) {
            py::object logger = get_logger(record.logger);
            const int level = python_level(record.level);
            if (logger.attr("isEnabledFor")(level).cast<bool>()) logger.attr("log")(level, "%s", record.message);
        }
        if (dropped)
            get_logger("zanth_tessel").attr("warning")("%d log records were dropped while no call could forward them", dropped);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("forwarding the library's log records");
    }
}

}  // namespace zt_py
