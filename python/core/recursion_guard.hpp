#pragma once
// One level of a walk over nested Python objects (a conversion, a cache key): past Python's
// recursion limit, a cycle or very deep nesting ends in RecursionError, as a walk written in
// Python ends, instead of overflowing the C stack. Needs the GIL.
#include <pybind11/pybind11.h>

namespace zt_py {

class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw pybind11::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace zt_py
