#pragma once
// The library's Value and plain Python objects, both ways: dict (order kept), list, tuple (as a
// list), str, int, float, bool, None, and bytes (a binary value). Objects come back as plain
// dicts and lists that json.dumps takes, never as wrappers.
#include <pybind11/pybind11.h>

#include "support/value.hpp"

namespace zt_py {

namespace py = pybind11;

// Needs the GIL.
py::object to_python(const zanth_tessel::Value& value);

// Needs the GIL. An int beyond 64 bits raises OverflowError, a float stays a float (NaN and the
// infinities too, as json keeps them), a dict key that is not a str is turned into one as
// json.dumps does (int, float, bool, None), and anything else raises TypeError naming its type
// (py::type_error, so a caller can tell a value that is not JSON-able from a failure).
zanth_tessel::Value to_value(py::handle object);

}  // namespace zt_py
