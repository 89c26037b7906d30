#include "core/call_scope.hpp"

#include "core/call_watcher.hpp"

#include <optional>

namespace zt_py {
namespace {

// Calls nested in a callback of an outer call leave the watching to it.
thread_local int call_depth = 0;
// The outermost call of this thread when it watches SIGINT (the main thread's only).
thread_local CallScope* watched_call = nullptr;

bool on_main_thread() {
    static const unsigned long main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_thread;
}

}  // namespace

CallScope::CallScope() {
    if (call_depth >= kMaxNesting) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded: library calls nested "
                                              "more than 64 deep through the host's code");
        throw py::error_already_set();
    }
    outermost_ = call_depth++ == 0;
    if (!outermost_ || !on_main_thread()) return;
    if (sigaction(SIGINT, nullptr, &previous_) != 0) return;
    // Python did not take SIGINT (SIG_DFL, SIG_IGN in an embedding host): left as it is.
    if (!(previous_.sa_flags & SA_SIGINFO) && (previous_.sa_handler == SIG_DFL || previous_.sa_handler == SIG_IGN)) return;
    CallWatcher::clear_sigint();
    watching_ = watch_sigint();
    if (watching_) watched_call = this;
}

CallScope::~CallScope() {
    --call_depth;
    if (watched_call == this) watched_call = nullptr;
    if (watching_ && !finished_) sigaction(SIGINT, &previous_, nullptr);
}

bool CallScope::watch_sigint() {
    struct sigaction ours {};
    ours.sa_handler = &CallWatcher::note_sigint;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &ours, nullptr) == 0;
}

void CallScope::finish() {
    if (finished_) return;
    finished_ = true;
    if (watched_call == this) watched_call = nullptr;
    // The handlers of signals that came during the work (a host's SIGTERM handler, given the
    // signal once the work's take-back ended) run first: the Python code that forwards the log
    // records would otherwise run them, and lose what they raise.
    std::optional<py::error_already_set> raised;
    if (outermost_ && PyErr_CheckSignals() != 0) raised.emplace();
    forward_log_records();
    if (watching_) {
        sigaction(SIGINT, &previous_, nullptr);
        // A signal already handed to the host's code is not given to Python twice.
        if (CallWatcher::take_sigint() || (!delivered_ && interrupted_.load())) {
            interrupted_.store(true);
            // Python's handler notes the signal; running the handlers raises KeyboardInterrupt.
            raise(SIGINT);
        }
    }
    if (raised) throw *raised;
    // One that reached Python's handler as the host's code returned, or ours just given.
    if (outermost_ && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

HostEntry::HostEntry() {
    CallScope* call = watched_call;
    if (call == nullptr || call->finished_) return;
    scope_ = call;
    if (call->host_depth_++ > 0) return;  // an outer entry has put Python's handler in place
    sigaction(SIGINT, &call->previous_, nullptr);
    // Noted by our handler, or seen by the watcher (which cancelled the work): the host's code
    // raises KeyboardInterrupt at its first look.
    if (CallWatcher::take_sigint() || call->interrupted_.load()) {
        call->interrupted_.store(true);
        call->delivered_ = true;
        PyErr_SetInterrupt();
    }
}

HostEntry::~HostEntry() {
    if (scope_ == nullptr) return;
    if (--scope_->host_depth_ == 0) CallScope::watch_sigint();
}

void HostEntry::raise_pending_signals() {
    if (scope_ == nullptr) return;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

CallScope::Watch::Watch(CallScope& scope) : scope_(scope.outermost_ ? &scope : nullptr) {
    if (scope_ != nullptr) CallWatcher::instance().enter(*scope_);
}

CallScope::Watch::~Watch() {
    if (scope_ != nullptr) CallWatcher::instance().leave(*scope_);
}

}  // namespace zt_py
