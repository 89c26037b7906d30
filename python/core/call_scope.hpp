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

#include "core/python_log_sink.hpp"
#include "support/cancellation.hpp"

namespace zt_py {

namespace py = pybind11;

class CallScope {
public:
    // Needs the GIL.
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
        py::gil_scoped_release release;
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

    std::stop_source stop_;
    bool outermost_ = false;
    bool watching_ = false;  // SIGINT
    bool finished_ = false;
    std::atomic<bool> interrupted_{false};  // set by the watcher thread
    struct sigaction previous_ {};

    friend class CallWatcher;
};

}  // namespace zt_py
