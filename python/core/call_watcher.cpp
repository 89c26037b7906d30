#include "core/call_watcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>

#include <pybind11/pybind11.h>

#include "core/call_scope.hpp"
#include "core/gil.hpp"
#include "core/python_log_sink.hpp"
#include "core/sigterm_scope.hpp"

namespace zt_py {
namespace {

// A signal reaches the process, not a call: the handler can only set a flag.
std::atomic<bool> sigint_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

// Holds the watcher without ever destroying it: at exit its thread may still wait on its mutex.
union CallWatcher::Immortal {
    Immortal() : watcher() {}
    ~Immortal() {}
    CallWatcher watcher;
};

CallWatcher& CallWatcher::instance() {
    static Immortal immortal;
    return immortal.watcher;
}

CallWatcher::CallWatcher() : state_(std::make_unique<State>()) {
    pthread_atfork(nullptr, nullptr, &CallWatcher::after_fork_in_child);
}

void CallWatcher::after_fork_in_child() {
    // The parent's state is left as it is (its thread is not in this process, its mutex may be
    // held by a thread that no longer exists); the child starts its own watcher when it calls.
    CallWatcher& watcher = instance();
    watcher.left_by_fork_.push_back(std::move(watcher.state_));
    watcher.state_ = std::make_unique<State>();
}

bool CallWatcher::take_sigint() { return sigint_seen.exchange(false); }
void CallWatcher::clear_sigint() { sigint_seen.store(false); }
void CallWatcher::note_sigint(int) { sigint_seen.store(true); }

void CallWatcher::enter(CallScope& scope) {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        state.scopes.push_back(&scope);
        if (!state.thread.joinable() && !state.stopping) state.thread = std::thread([this, &state] { watch(state); });
    }
    state.wake.notify_one();
}

void CallWatcher::leave(CallScope& scope) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    std::erase(state.scopes, &scope);
}

void CallWatcher::stop() {
    {
        // Calls whose work an abrupt end would leave half done (on daemon threads now) are ended
        // as SIGTERM ends them, while the watcher still runs: the finalisation would park them
        // halfway. Their way out may need the GIL.
        GilRelease release;
        SigtermScope::end_all();
    }
    State& state = *state_;
    std::thread thread;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        thread = std::move(state.thread);
    }
    state.wake.notify_one();
    if (thread.joinable()) {
        GilRelease release;  // the thread may be waiting for it
        thread.join();
    }
    // No watcher starts again: the interpreter is finalising, and a thread made now would make
    // its Python thread state on an interpreter being torn down (a call after this forwards its
    // records as it ends, and is not watched for Ctrl-C).
}

void CallWatcher::watch(State& state) {
    OwnThreadState python_state;
    std::unique_lock lock(state.mutex);
    while (!state.stopping) {
        if (state.scopes.empty()) {
            state.wake.wait(lock, [&] { return !state.scopes.empty() || state.stopping; });
            continue;
        }
        // A signal cannot wake a condition variable, nor can a log sink (it runs under the
        // logging core's mutex): both are looked at ten times a second while calls run.
        state.wake.wait_for(lock, std::chrono::milliseconds(100));
        look(state, lock, python_state);
    }
}

void CallWatcher::look(State& state, std::unique_lock<std::mutex>& lock, const OwnThreadState& python_state) {
    // A stop runs the work's take-back (an indexer's waits up to ten seconds): not with the
    // mutex held, which every call takes as it enters and leaves.
    std::vector<std::stop_source> stops;
    if (sigint_seen.load()) {
        for (CallScope* scope : state.scopes) {
            if (scope->watching_ && !scope->interrupted_.exchange(true)) stops.push_back(scope->stop_);
        }
    }
    lock.unlock();
    for (auto& stop : stops) stop.request_stop();
    SigtermScope::look();
    lock.lock();
    if (state.scopes.empty() || !log_records_waiting()) return;
    // Taking the GIL with the mutex held would deadlock against a thread that holds the GIL and
    // enters or leaves.
    lock.unlock();
    {
        GilAcquire gil(python_state.get());
        forward_log_records();
    }
    lock.lock();
}

}  // namespace zt_py
