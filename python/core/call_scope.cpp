#include "core/call_scope.hpp"

#include <atomic>
#include <chrono>

namespace zt_py {
namespace {

// Set by the handler, read by the watcher: a signal reaches the process, not a call, and only
// one call at a time (the main thread's outermost) has the handler installed.
std::atomic<bool> sigint_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_sigint(int) { sigint_seen.store(true); }

// Calls nested in a callback of an outer call leave the watching to it.
thread_local int call_depth = 0;

bool on_main_thread() {
    static const unsigned long main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_thread;
}

}  // namespace

CallScope::CallScope() {
    outermost_ = call_depth++ == 0;
    if (!outermost_ || !on_main_thread()) return;
    struct sigaction ours {};
    ours.sa_handler = note_sigint;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, nullptr, &previous_) != 0) return;
    // Python did not take SIGINT (SIG_DFL, SIG_IGN in an embedding host): left as it is.
    if (!(previous_.sa_flags & SA_SIGINFO) && (previous_.sa_handler == SIG_DFL || previous_.sa_handler == SIG_IGN)) return;
    sigint_seen.store(false);
    watching_ = sigaction(SIGINT, &ours, nullptr) == 0;
}

CallScope::~CallScope() {
    --call_depth;
    if (watching_ && !finished_) sigaction(SIGINT, &previous_, nullptr);
}

void CallScope::finish() {
    if (finished_) return;
    finished_ = true;
    forward_log_records();
    if (!watching_) return;
    sigaction(SIGINT, &previous_, nullptr);
    if (!sigint_seen.exchange(false) && !interrupted_) return;
    interrupted_ = true;
    // Python's handler notes the signal; running the handlers raises KeyboardInterrupt.
    raise(SIGINT);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

CallScope::Watch::Watch(CallScope& scope) : scope_(scope) {
    if (scope_.outermost_) thread_ = std::thread([this] { watch(); });
}

CallScope::Watch::~Watch() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CallScope::Watch::watch() {
    std::unique_lock lock(mutex_);
    // A signal cannot wake a condition variable, nor can a log sink (it runs under the logging
    // core's mutex): both are looked at ten times a second.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
        if (scope_.watching_ && !scope_.interrupted_ && sigint_seen.load()) {
            scope_.interrupted_ = true;
            scope_.stop_.request_stop();
        }
        if (log_records_waiting()) {
            lock.unlock();
            {
                py::gil_scoped_acquire gil;
                forward_log_records();
            }
            lock.lock();
        }
    }
}

}  // namespace zt_py
