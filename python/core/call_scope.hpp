#pragma once
// The span of one call into the library from Python. The GIL is released while the work runs,
// under a cancellation of its own (support/cancellation.hpp). On the main thread, where Python
// takes Ctrl-C, the call also watches SIGINT: Python's own handler only sets a flag that nobody
// reads while C++ runs, so for the call's duration a handler of ours notes the signal, the
// process's watcher thread cancels the work (core/call_watcher.hpp), and once it has ended the
// signal goes to Python's handler (which raises KeyboardInterrupt unless the host installed
// another). The watcher also hands the library's log records to Python while the call runs
// (core/python_log_sink.hpp).
#include <signal.h>

#include <atomic>
#include <stop_token>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "core/gil.hpp"
#include "core/python_log_sink.hpp"
#include "support/cancellation.hpp"

namespace zt_py {

namespace py = pybind11;

class CallScope {
public:
    // How deep calls into the library may nest through the host's code on one thread (a Python
    // parser that calls the pipeline holding it, which calls it again...): each level takes C
    // stack that Python's recursion limit does not see.
    static constexpr int kMaxNesting = 64;

    // Needs the GIL. RecursionError (py::error_already_set) beyond kMaxNesting.
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Runs `f()` with the GIL released; needs the GIL.
    template <class F>
    auto run(F&& f) -> decltype(f()) {
        using Result = decltype(f());
        forward_log_records();
        try {
            if constexpr (std::is_void_v<Result>) {
                released(f);
                finish();
            } else {
                Result result = released(f);
                finish();
                return result;
            }
        } catch (const py::error_already_set&) {
            throw;  // finish()'s KeyboardInterrupt, or a Python error the work raised
        } catch (...) {
            finish();  // an interrupt wins over the cancellation it caused
            throw;
        }
    }

    // True once SIGINT arrived during this call.
    bool interrupted() const { return interrupted_.load(); }

private:
    template <class F>
    auto released(F& f) -> decltype(f()) {
        GilRelease release;
        zanth_tessel::CancellationScope cancellation(stop_.get_token());
        Watch watch(*this);
        return f();
    }

    // An outermost call is watched for the time its work runs.
    class Watch {
    public:
        explicit Watch(CallScope& scope);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        CallScope* scope_;  // null when an outer call watches
    };

    // Forwards the last log records, restores the previous handler and passes a signal that
    // arrived on to it (needs the GIL): throws py::error_already_set when Python's handler raises.
    void finish();

    // Our SIGINT handler in place (again).
    static bool watch_sigint();

    std::stop_source stop_;
    bool outermost_ = false;
    bool watching_ = false;  // SIGINT
    bool finished_ = false;
    bool delivered_ = false;  // a SIGINT handed to Python while the host's code ran
    int host_depth_ = 0;      // HostEntry scopes open on this call
    std::atomic<bool> interrupted_{false};  // set by the watcher thread
    struct sigaction previous_ {};

    friend class CallWatcher;
    friend class HostEntry;
};

// The span of the host's Python code inside a call (with_host, the GIL held). On the main
// thread of a watched call, Python's own SIGINT handler is in place while it runs, so the code
// raises KeyboardInterrupt at once; a SIGINT that our handler noted just before is handed to
// Python (PyErr_SetInterrupt). Elsewhere it changes nothing.
class HostEntry {
public:
    HostEntry();
    ~HostEntry();
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

    // Runs Python's handlers for a signal that came while the code ran and did not reach it
    // (the code returned first): throws py::error_already_set when one raises.
    void raise_pending_signals();

private:
    CallScope* scope_ = nullptr;  // the watched call whose handler this entry replaced
};

}  // namespace zt_py
