#include "core/call_scope.hpp"

#include "core/call_watcher.hpp"

namespace zt_py {
namespace {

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
    ours.sa_handler = &CallWatcher::note_sigint;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, nullptr, &previous_) != 0) return;
    // Python did not take SIGINT (SIG_DFL, SIG_IGN in an embedding host): left as it is.
    if (!(previous_.sa_flags & SA_SIGINFO) && (previous_.sa_handler == SIG_DFL || previous_.sa_handler == SIG_IGN)) return;
    CallWatcher::clear_sigint();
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
    if (!CallWatcher::take_sigint() && !interrupted_.load()) return;
    interrupted_.store(true);
    // Python's handler notes the signal; running the handlers raises KeyboardInterrupt.
    raise(SIGINT);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

CallScope::Watch::Watch(CallScope& scope) : scope_(scope.outermost_ ? &scope : nullptr) {
    if (scope_ != nullptr) CallWatcher::instance().enter(*scope_);
}

CallScope::Watch::~Watch() {
    if (scope_ != nullptr) CallWatcher::instance().leave(*scope_);
}

}  // namespace zt_py
