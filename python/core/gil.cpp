#include "core/gil.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zt_py {
namespace {

std::atomic<bool> exiting{false};
// Threads between deciding to take the GIL and having it: the exit waits for them, so that none
// is still waiting once finalisation begins.
std::atomic<int> taking{0};
std::atomic<int> python_spans{0};

[[noreturn]] void park() {
    for (;;) pause();
}

// Runs `take()` (a blocking take of the GIL) unless the interpreter is exiting.
template <class Take>
auto take_gil(Take take) {
    if (PyGILState_Check()) return take();  // held already (a nested take, or the exiting thread)
    taking.fetch_add(1);
    if (exiting.load()) {
        taking.fetch_sub(1);
        park();
    }
    auto result = take();
    taking.fetch_sub(1);
    return result;
}

// CPython keeps each thread's frames in memory it maps itself, not in the heap, and never clears
// the frames of a thread still running at finalisation (a daemon thread, parked here or ended by
// CPython): what they hold stays referenced by them for good, which LeakSanitizer cannot see and
// would report as leaked (a daemon thread's Thread object, pure Python as well). So the sanitizer
// build shows it those frames. Needs the GIL: no other thread's frames move meanwhile.
void show_frames_to_leak_checker() {
#if defined(__SANITIZE_ADDRESS__)
    PyThreadState* self = PyThreadState_Get();
    for (PyThreadState* t = PyInterpreterState_ThreadHead(self->interp); t != nullptr; t = PyThreadState_Next(t)) {
        if (t == self) continue;
        for (_PyStackChunk* chunk = t->datastack_chunk; chunk != nullptr; chunk = chunk->previous)
            __lsan_register_root_region(chunk, chunk->size);
    }
#endif
}

}  // namespace

GilRelease::GilRelease() : state_(PyEval_SaveThread()) {}

GilRelease::~GilRelease() {
    take_gil([this] {
        PyEval_RestoreThread(state_);
        return 0;
    });
}

GilAcquire::GilAcquire() : state_(take_gil([] { return PyGILState_Ensure(); })) {}

GilAcquire::GilAcquire(PyThreadState* own) : own_(own) {
    take_gil([own] {
        PyEval_RestoreThread(own);
        return 0;
    });
}

GilAcquire::~GilAcquire() {
    if (own_ != nullptr) PyEval_SaveThread();
    else PyGILState_Release(state_);
}

OwnThreadState::OwnThreadState() : state_(PyThreadState_New(PyInterpreterState_Main())) {}

OwnThreadState::~OwnThreadState() {
    take_gil([this] {
        PyEval_RestoreThread(state_);
        return 0;
    });
    PyThreadState_Clear(state_);
    PyThreadState_DeleteCurrent();  // lets the GIL go
}

PythonSpan::PythonSpan() { python_spans.fetch_add(1); }
PythonSpan::~PythonSpan() { python_spans.fetch_sub(1); }

void python_exiting() {
    exiting.store(true);
    // A thread that saw `exiting` unset before it was set may be waiting for the GIL now: it is
    // let in, a bounded while, before finalisation would end it inside C++ frames.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((taking.load() > 0 || python_spans.load() > 0) && std::chrono::steady_clock::now() < limit) {
        PyThreadState* state = PyEval_SaveThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PyEval_RestoreThread(state);
    }
    show_frames_to_leak_checker();
}

}  // namespace zt_py
