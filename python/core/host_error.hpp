#pragma once
// An exception raised in Python inside a callback the library called, on its way through the
// library. It is a CancelledError to the library: every catch-all of the library rethrows that
// kind unchanged (support/errors.hpp), so it reaches the binding as itself, and the binding raises
// the original Python exception again (same type, same object, its traceback kept).
#include <pybind11/pybind11.h>

#include "core/host_object.hpp"
#include "support/errors.hpp"

namespace zt_py {

namespace py = pybind11;

class HostError : public zanth_tessel::CancelledError {
public:
    // Takes the Python exception being raised; needs the GIL.
    explicit HostError(const py::error_already_set& error);
    const char* kind() const noexcept override { return "HostError"; }
    // Sets it as the Python exception being raised; needs the GIL.
    void restore() const;
    // The Python exception object; use with the GIL.
    py::handle exception() const { return exception_.get(); }

private:
    HostObject exception_;
};

}  // namespace zt_py
