#pragma once
// Calls across the boundary. Every call into the library goes through call_released (the GIL
// released while C++ works, Ctrl-C watched); every call back into Python through call_host
// (the GIL taken, a Python exception carried through the library as HostError).
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/call_scope.hpp"
#include "core/host_error.hpp"
#include "core/host_object.hpp"
#include "core/values.hpp"
#include "support/value.hpp"

namespace zt_py {

namespace py = pybind11;

// Runs `f()` with the GIL released and returns its result (a C++ value: convert it after this
// returns, with the GIL held again). Needs the GIL. While it runs, Ctrl-C cancels the work (the
// library's cancellation, visible to the threads it starts) and the call raises
// KeyboardInterrupt. Exceptions pass as they are; the module's translator maps them.
template <class F>
auto call_released(F&& f) -> decltype(f()) {
    CallScope scope;
    return scope.run(std::forward<F>(f));
}

// Runs `f()`, a call into Python with the GIL held: a Python exception, also one raised while
// converting, leaves as HostError, so it crosses the library and comes out of the binding as
// itself.
template <class F>
auto host_call(F&& f) -> decltype(f()) {
    try {
        try {
            return f();
        } catch (py::builtin_exception& e) {
            e.set_error();
            throw py::error_already_set();
        }
    } catch (const py::error_already_set& e) {
        throw HostError(e);
    }
}

// host_call with the GIL taken first (from any thread).
template <class F>
auto with_host(F&& f) -> decltype(f()) {
    py::gil_scoped_acquire gil;
    return host_call(std::forward<F>(f));
}

namespace detail {
template <class T>
py::object host_argument(const T& argument) {
    if constexpr (std::is_same_v<T, zanth_tessel::Value>) return to_python(argument);
    else return py::cast(argument);
}
}  // namespace detail

// Calls the Python callable with the GIL taken (from any thread): a Value argument is passed as a
// plain Python object, anything else through py::cast; the result is returned as a Value
// (Result = zanth_tessel::Value), dropped (void) or cast to Result. A Python exception, also one
// while converting, leaves as HostError.
template <class Result = zanth_tessel::Value, class... Args>
Result call_host(const HostObject& callable, const Args&... args) {
    return with_host([&]() -> Result {
        py::object result = callable.get()(detail::host_argument(args)...);
        if constexpr (std::is_void_v<Result>) return;
        else if constexpr (std::is_same_v<Result, zanth_tessel::Value>) return to_value(result);
        else return result.template cast<Result>();
    });
}

}  // namespace zt_py
