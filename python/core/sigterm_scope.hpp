#pragma once
// SIGTERM during calls whose work an abrupt end would leave half done (an indexer's file runs,
// whose records would stay beside the file's current version). Python leaves SIGTERM to the
// system, which ends the process at once. While such a call is under way, on any thread, a
// handler of ours notes SIGTERM instead; the call watcher (core/call_watcher.hpp) then cancels
// every such call, each takes its work back on its cancellation within its own bound, and once
// the last has ended the disposition the process had is put back and the signal raised again:
// by default the process ends as SIGTERM ends it, and a handler the host installed runs as it
// would have, after the calls. Under the default a cancelled call does not return to Python (the
// process ends first); if the calls outlast their bound, the signal is raised all the same. An
// ignored SIGTERM stays ignored, and the disposition is put back when no such call is left.
#include <chrono>
#include <stop_token>

#include "support/cancellation.hpp"

namespace zt_py {

class SigtermScope {
public:
    // Inside a call's work (call_released's lambda, the GIL released). The work in this scope
    // runs under a cancellation of its own, stopped with the call's (Ctrl-C) and by SIGTERM;
    // `take_back` bounds how long its cancellation may take.
    explicit SigtermScope(std::chrono::milliseconds take_back);
    ~SigtermScope();
    SigtermScope(const SigtermScope&) = delete;
    SigtermScope& operator=(const SigtermScope&) = delete;

    // For the call watcher, a few times a second while calls run: cancels the scopes once
    // SIGTERM was noted, and raises it again when they outlast their bound.
    static void look();

    // Ends the scopes under way for an ending interpreter, as SIGTERM would (without raising
    // anything), waiting at most their bound for them to end. Needs no GIL.
    static void end_all();

    struct Holder;  // the process's state, made as the module loads (sigterm_scope.cpp)

private:
    struct State;
    static Holder& holder();
    static State& state();
    static void note(int);
    static void after_fork_in_child();

    // Stops this scope's work when the call's is stopped.
    struct Forward {
        std::stop_source source;
        void operator()() { source.request_stop(); }
    };

    std::chrono::milliseconds take_back_;
    std::stop_source source_;
    std::stop_callback<Forward> call_stopped_;
    zanth_tessel::CancellationScope cancellation_;
};

}  // namespace zt_py
