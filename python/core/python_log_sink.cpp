#include "core/python_log_sink.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// A record as it waits: with what Python's LogRecord takes from the moment and the thread of the
// logging call, which the forwarding thread (the watcher, or another call) cannot know.
struct Waiting {
    logging::Record record;
    std::int64_t created_ns = 0;  // the system clock, as time.time()
    unsigned long thread = 0;     // pthread_self(), as threading.get_ident()
    // A thread with a Python thread state is named by Python's threading when it still runs as
    // the record is handed over; any other (the library's own, GLib's) by the name the system
    // knows it by.
    bool python_thread = false;
    std::array<char, 16> system_name{};
};

Waiting waiting_record(const logging::Record& record) {
    Waiting waiting{record};
    waiting.created_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    waiting.thread = static_cast<unsigned long>(pthread_self());
    // Reads the thread's own slot; needs no GIL.
    waiting.python_thread = PyGILState_GetThisThreadState() != nullptr;
    prctl(PR_GET_NAME, waiting.system_name.data());
    return waiting;
}

class QueueSink : public logging::Sink {
public:
    void write(const logging::Record& record) override {
        std::lock_guard lock(mutex_);
        if (records_.size() >= kMaxWaiting) {
            ++dropped_;
        } else {
            records_.push_back(waiting_record(record));
        }
        waiting_.store(true, std::memory_order_release);
    }

    bool waiting() const { return waiting_.load(std::memory_order_acquire); }

    // Held across a fork (after the logging core's mutex, the order the sink takes them in), so
    // that the child's copy of the queue is whole.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    std::vector<Waiting> take(std::size_t& dropped) {
        std::lock_guard lock(mutex_);
        waiting_.store(false, std::memory_order_relaxed);
        dropped = std::exchange(dropped_, 0);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Waiting> records_;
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

// Python's threads by their idents, looked up once per batch and only when a record needs it.
class PythonThreadNames {
public:
    py::object name(unsigned long ident) {
        if (!names_) {
            names_ = py::dict();
            for (py::handle thread : py::module_::import("threading").attr("enumerate")()) {
                py::object thread_ident = thread.attr("ident");
                if (!thread_ident.is_none()) (*names_)[thread_ident] = thread.attr("name");
            }
        }
        py::object key = py::int_(ident);
        return names_->contains(key) ? py::object((*names_)[key]) : py::object();
    }

private:
    std::optional<py::dict> names_;
};

// The record Logger.log would make, with the logging call's moment and thread in place of the
// forwarding thread's (the fields Python's LogRecord sets from them).
void hand_over(py::handle logger, const Waiting& waiting, int level, const py::module_& python_logging,
               bool log_threads, PythonThreadNames& names) {
    // Where Logger.log would say the call came from (a host may turn that off, as for its own).
    py::object caller = py::bool_(py::getattr(python_logging, "_srcfile", py::none()))
                            ? logger.attr("findCaller")()
                            : py::make_tuple("(unknown file)", 0, "(unknown function)");
    py::object record = logger.attr("makeRecord")(logger.attr("name"), level, caller[py::int_(0)], caller[py::int_(1)],
                                                  "%s", py::make_tuple(waiting.record.message), py::none(),
                                                  caller[py::int_(2)]);
    const double created = static_cast<double>(waiting.created_ns) / 1e9;
    const double forwarded = record.attr("created").cast<double>();
    record.attr("relativeCreated") = record.attr("relativeCreated").cast<double>() - (forwarded - created) * 1000.0;
    record.attr("created") = created;
    record.attr("msecs") = std::trunc((created - std::trunc(created)) * 1000.0);
    if (log_threads) {
        py::object name = waiting.python_thread ? names.name(waiting.thread) : py::object();
        record.attr("thread") = py::int_(waiting.thread);
        record.attr("threadName") = name ? name : py::str(waiting.system_name.data());
    }
    logger.attr("handle")(record);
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
    const std::vector<Waiting> records = installation()->registration->queue->take(dropped);
    // A failing handler of the host must not turn a finished call into a failure: logging's own
    // rule (Handler.handleError) applies inside it; anything else is reported as unraisable.
    py::error_scope keep_pending_error;
    try {
        py::module_ python_logging = py::module_::import("logging");
        py::object get_logger = python_logging.attr("getLogger");
        const bool log_threads = py::bool_(python_logging.attr("logThreads"));
        PythonThreadNames names;
        for (const Waiting& waiting : records) {
            py::object logger = get_logger(waiting.record.logger);
            const int level = python_level(waiting.record.level);
            if (logger.attr("isEnabledFor")(level).cast<bool>()) hand_over(logger, waiting, level, python_logging, log_threads, names);
        }
        if (dropped)
            get_logger("zanth_tessel").attr("warning")("%d log records were dropped while no call could forward them", dropped);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("forwarding the library's log records");
    }
}

}  // namespace zt_py
