#pragma once
// Calls across the boundary. Every call into the library goes through call_released (the GIL
// released while C++ works, Ctrl-C watched); every call back into Python through call_host
// (the GIL taken, a Python exception carried through the library as HostError).
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "core/call_scope.hpp"
#include "core/gil.hpp"
#include "core/host_error.hpp"
#include "core/host_object.hpp"
#include "core/values.hpp"
#include "support/errors.hpp"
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

// The one way into Python from C++ (any thread, the GIL held or not): takes the GIL, runs `f()`
// (a call into Python that converts its result to C++ before it returns, so that no Python
// object outlives the GIL's scope) with Python's own SIGINT handler in place on the main thread,
// and lets a Python exception, or the KeyboardInterrupt of a signal that came meanwhile, leave
// as HostError.
template <class F>
auto with_host(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    static_assert(!std::is_base_of_v<py::handle, std::decay_t<Result>>,
                  "convert inside with_host: a Python object must not outlive the GIL's scope");
    GilAcquire gil;
    PythonSpan span;
    HostEntry entry;
    return host_call([&]() -> Result {
        if constexpr (std::is_void_v<Result>) {
            f();
            entry.raise_pending_signals();
        } else {
            Result result = f();
            entry.raise_pending_signals();
            return result;
        }
    });
}

// Needs the GIL. The Python object of `self`, a library object made from Python (a trampoline):
// a borrowed handle, null when it has none.
template <class Base>
py::handle python_self(const Base* self) {
    return py::detail::get_object_handle(self, py::detail::get_type_info(typeid(Base)));
}

// Needs the GIL. type(self).__name__ of a library object made from Python.
template <class Base>
std::string python_type_name(const Base* self) {
    py::handle object = python_self(self);
    return object ? py::str(py::type::handle_of(object).attr("__name__")).template cast<std::string>() : "";
}

// Calls `call(method)` on the Python override `name` of a trampoline's `self` through
// with_host; `call` converts the result to C++. Without an override (the Python class defines
// none, or the override is already running for this object) it answers `missing()`.
template <class Base, class Call, class Missing>
auto call_override(const Base* self, const char* name, Call&& call, Missing&& missing) {
    return with_host([&] {
        py::function method = py::get_override(self, name);
        if (!method) return missing();
        return call(method);
    });
}

// Needs the GIL. The Python override `name` of a trampoline's `self`, or null when the Python
// class defines none. Unlike pybind11's get_override it also answers while that override runs
// further up the stack (it called a pipeline that holds its object): the nested call is an
// ordinary call. For a base whose own method reaches the trampoline (super().load()), that
// method must answer itself, or it would come back here without end.
template <class Base>
py::function reentrant_override(const Base* self, const char* name) {
    py::handle object = python_self(self);
    if (!object) return py::function();
    py::function method = py::getattr(object, name, py::function());
    if (!method || method.is_cpp_function()) return py::function();
    return method;
}

// call_override through reentrant_override.
template <class Base, class Call, class Missing>
auto call_reentrant_override(const Base* self, const char* name, Call&& call, Missing&& missing) {
    return with_host([&] {
        py::function method = reentrant_override(self, name);
        if (!method) return missing();
        return call(method);
    });
}

// call_override whose missing override is NotImplementedError("<class>.<name>").
template <class Base, class Call>
auto call_override(const Base* self, const char* name, Call&& call) {
    return call_override(self, name, std::forward<Call>(call), [&]() -> decltype(call(std::declval<py::function&>())) {
        throw zanth_tessel::NotImplementedError(python_type_name(self) + "." + name);
    });
}

// with_host where the library takes a failure as an ordinary one and goes on (a cache miss, the
// next converter): a Python error leaves as a library RuntimeError with the Python error's text;
// an interrupt or an exit leaves as HostError and ends the call.
template <class F>
auto with_host_ordinary(F&& f) -> decltype(f()) {
    return with_host([&] {
        try {
            return f();
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            throw zanth_tessel::RuntimeError(py::str(e.value()).cast<std::string>());
        }
    });
}

// Needs the GIL. `f()`, or `fallback` when it raises an ordinary Python error (an interrupt, an
// exit or a RecursionError, which is the walk's depth and not the object's fault, goes on).
template <class F, class T>
auto or_on_python_error(F&& f, T fallback) -> decltype(f()) {
    try {
        return f();
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_RecursionError)) throw;
        return fallback;
    }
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
