#pragma once
// Letting the GIL go and taking it back, for every thread of the module. CPython 3.11 ends a
// thread that asks for the GIL while the interpreter finalises with pthread_exit; its forced
// unwind through C++ frames meets a noexcept destructor and aborts the process. So once the
// interpreter is exiting a thread that would take the GIL is parked instead (as later CPython
// releases do): it waits, holding nothing of Python's, until the process ends.
#include <Python.h>

namespace zt_py {

// Lets the GIL go for its lifetime (the calling thread must hold it).
class GilRelease {
public:
    GilRelease();
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

// Holds the GIL for its lifetime, from any thread (a library thread included).
class GilAcquire {
public:
    GilAcquire();
    // With a thread state the calling thread keeps for its life (OwnThreadState).
    explicit GilAcquire(PyThreadState* own);
    ~GilAcquire();
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    PyGILState_STATE state_{};
    PyThreadState* own_ = nullptr;
};

// A Python thread state made once for a long-lived thread of ours (the call watcher). A state
// made and deleted at every take of the GIL takes the interpreter's thread-list lock each time,
// and CPython 3.11 does not hold that lock across a fork: a fork while this thread held it left
// the child hung in its after-fork step. Made and deleted on the thread that uses it.
class OwnThreadState {
public:
    OwnThreadState();
    ~OwnThreadState();
    OwnThreadState(const OwnThreadState&) = delete;
    OwnThreadState& operator=(const OwnThreadState&) = delete;
    PyThreadState* get() const { return state_; }

private:
    PyThreadState* state_;
};

// The span of Python code run inside C++ frames (a callback into the host, the forwarding of log
// records): the exit lets such spans end before finalisation, which would otherwise end a daemon
// thread with pthread_exit inside them at its next switch of the GIL. Needs the GIL.
class PythonSpan {
public:
    PythonSpan();
    ~PythonSpan();
    PythonSpan(const PythonSpan&) = delete;
    PythonSpan& operator=(const PythonSpan&) = delete;
};

// Called once by the interpreter's atexit handler, with the GIL held, before finalisation: from
// then on a thread that asks for the GIL is parked; the threads already waiting for it, and the
// Python spans under way, get it first (a bounded while).
void python_exiting();

}  // namespace zt_py
