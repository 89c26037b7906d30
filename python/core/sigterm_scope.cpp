#include "core/sigterm_scope.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zt_py {
namespace {

// A signal reaches the process, not a scope: the handler can only set a flag.
std::atomic<bool> sigterm_noted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Set while a SIGTERM is ending the scopes (State::raise_after), for the watcher to look cheaply.
std::atomic<bool> signal_ending{false};

// Beyond the scopes' own bound: a call ends a little after its take-back did.
constexpr std::chrono::seconds kEndMargin{2};

bool is_default(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// The signal again, to the disposition now in place (by default the process ends here).
void raise_sigterm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTERM);
}

}  // namespace

struct SigtermScope::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SigtermScope*> scopes;
    bool taken = false;  // our handler in place of `previous`
    struct sigaction previous {};
    bool ending = false;       // the scopes are being ended (SIGTERM, or the interpreter's exit)
    bool raise_after = false;  // by SIGTERM: raised again once they have ended
    std::chrono::steady_clock::time_point deadline;
    unsigned long long endings = 0;  // SIGTERM endings finished (a waiting call looks at it)

    void take() {
        if (sigaction(SIGTERM, nullptr, &previous) != 0) return;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return;
        struct sigaction ours {};
        ours.sa_handler = &SigtermScope::note;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        sigterm_noted.store(false);
        taken = sigaction(SIGTERM, &ours, nullptr) == 0;
    }

    // Puts the disposition back unless the host set another meanwhile (Python's signal.signal).
    void give_back() {
        if (!taken) return;
        taken = false;
        struct sigaction now {};
        if (sigaction(SIGTERM, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == &SigtermScope::note)
            sigaction(SIGTERM, &previous, nullptr);
    }

    // Stops every scope's work (outside the lock: a stop runs the take-back, which may wait).
    std::vector<std::stop_source> begin_ending(bool by_signal) {
        ending = true;
        raise_after = raise_after || by_signal;
        signal_ending.store(raise_after);
        std::chrono::milliseconds bound{0};
        std::vector<std::stop_source> stops;
        for (SigtermScope* scope : scopes) {
            bound = std::max(bound, scope->take_back_);
            stops.push_back(scope->source_);
        }
        deadline = std::chrono::steady_clock::now() + bound + kEndMargin;
        return stops;
    }

    // The last scope has ended (or outlasted its bound): the disposition goes back and a SIGTERM
    // is raised again. Calls waiting for the process to end go on if it did not.
    void finish_ending(std::unique_lock<std::mutex>& lock) {
        const bool raise_it = raise_after;
        give_back();
        lock.unlock();
        if (raise_it) raise_sigterm();
        lock.lock();
        ending = false;
        raise_after = false;
        signal_ending.store(false);
        ++endings;
        changed.notify_all();
    }
};

// Holds the state without ever destroying it: at exit a parked thread may still wait on it.
struct SigtermScope::Holder {
    Holder() : current(std::make_unique<State>()) {
        pthread_atfork(nullptr, nullptr, &SigtermScope::after_fork_in_child);
    }
    std::unique_ptr<State> current;
    std::vector<std::unique_ptr<State>> left_by_fork;  // kept, never touched again
};

namespace {

// Made when the module loads (one thread): made lazily, a fork while the watcher thread made it
// would leave the child waiting on the initialisation guard for good.
union Immortal {
    Immortal() : holder() {}
    ~Immortal() {}
    SigtermScope::Holder holder;
} immortal;

}  // namespace

SigtermScope::Holder& SigtermScope::holder() { return immortal.holder; }

SigtermScope::State& SigtermScope::state() { return *holder().current; }

void SigtermScope::note(int) { sigterm_noted.store(true); }

SigtermScope::SigtermScope(std::chrono::milliseconds take_back)
    : take_back_(take_back),
      call_stopped_(zanth_tessel::current_stop_token(), Forward{source_}),
      cancellation_(source_.get_token()) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.scopes.empty() && !s.ending) s.take();
    s.scopes.push_back(this);
    // Started while the process ends: it does no work (its take-back is registered on a token
    // already stopped, so it runs at once).
    if (s.ending) source_.request_stop();
}

SigtermScope::~SigtermScope() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    std::erase(s.scopes, this);
    s.changed.notify_all();
    if (!s.ending) {
        if (!s.scopes.empty()) return;
        s.give_back();
        // Noted just before the disposition went back, and not yet seen by the watcher: this
        // scope's work has ended whole, so the signal goes on now.
        if (!sigterm_noted.exchange(false)) return;
        lock.unlock();
        raise_sigterm();
        return;
    }
    if (s.scopes.empty()) {
        if (s.raise_after) s.finish_ending(lock);
        return;
    }
    // Under the default this call does not return to Python: the process ends when the last
    // scope has ended, or at the deadline.
    if (s.raise_after && is_default(s.previous)) {
        const unsigned long long ending = s.endings;
        s.changed.wait(lock, [&] { return s.endings != ending; });
    }
}

void SigtermScope::look() {
    // Nothing to do mostly: the watcher looks ten times a second.
    if (!sigterm_noted.load() && !signal_ending.load()) return;
    State& s = state();
    std::vector<std::stop_source> stops;
    {
        std::unique_lock lock(s.mutex);
        if (sigterm_noted.exchange(false)) {
            if (s.ending) {
                s.raise_after = true;  // during the exit's ending: raised once it is over
                signal_ending.store(true);
            } else {
                stops = s.begin_ending(true);
                if (s.scopes.empty()) s.finish_ending(lock);
            }
        } else if (s.ending && s.raise_after && std::chrono::steady_clock::now() > s.deadline) {
            s.finish_ending(lock);
        }
    }
    for (auto& stop : stops) stop.request_stop();
}

void SigtermScope::end_all() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    std::vector<std::stop_source> stops = s.begin_ending(sigterm_noted.exchange(false));
    lock.unlock();
    for (auto& stop : stops) stop.request_stop();
    lock.lock();
    s.changed.wait_until(lock, s.deadline, [&] { return s.scopes.empty(); });
    // A SIGTERM that came meanwhile goes on now (the watcher looks only while calls run), and from
    // here one acts as the host set it; calls that start now still do no work.
    if (sigterm_noted.exchange(false)) s.raise_after = true;
    if (s.raise_after) {
        s.finish_ending(lock);
        s.ending = true;
    }
    s.give_back();
}

void SigtermScope::after_fork_in_child() {
    // The child has none of the parent's calls: the disposition they took goes back, and the
    // parent's state (its mutex possibly held by a thread the child lacks) is left untouched,
    // read only by the one thread the child has.
    Holder& held = holder();
    if (held.current->taken) sigaction(SIGTERM, &held.current->previous, nullptr);
    sigterm_noted.store(false);
    held.left_by_fork.push_back(std::move(held.current));
    held.current = std::make_unique<State>();
}

}  // namespace zt_py
