#pragma once
// One thread for the whole process watches the calls that are in the library: it cancels the
// main thread's call when SIGINT arrived and hands the library's log records to Python while
// calls run. It starts with the first call and then waits, idle, for the next (a thread started
// and joined per call cost about half a millisecond on a quiet machine and several on a busy
// one), until the interpreter exits.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zt_py {

class CallScope;
class OwnThreadState;

class CallWatcher {
public:
    // The process's watcher (never destroyed: its thread may still be parked at exit).
    static CallWatcher& instance();
    ~CallWatcher() = default;

    // An outermost call registers for the time its work runs (GIL released). After leave()
    // returns the watcher no longer touches the scope.
    void enter(CallScope& scope);
    void leave(CallScope& scope);

    // Ends the thread for good (at interpreter exit, so that no thread of ours outlives it),
    // after ending the calls under way that take their work back (core/sigterm_scope.hpp).
    // Needs the GIL, which it releases while it waits.
    void stop();

    // Set by our SIGINT handler; read and cleared by the watcher and by the call that ends.
    static bool take_sigint();
    static void clear_sigint();
    static void note_sigint(int);

    CallWatcher(const CallWatcher&) = delete;
    CallWatcher& operator=(const CallWatcher&) = delete;

private:
    // What a fork must start afresh: the child has no watcher thread, and the parent's mutex and
    // condition variable may be in any state.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<CallScope*> scopes;
        bool stopping = false;
        std::thread thread;
    };

    union Immortal;

    CallWatcher();
    void watch(State& state);
    void look(State& state, std::unique_lock<std::mutex>& lock, const OwnThreadState& python_state);
    static void after_fork_in_child();

    std::unique_ptr<State> state_;
    std::vector<std::unique_ptr<State>> left_by_fork_;  // kept, never touched again
};

}  // namespace zt_py
