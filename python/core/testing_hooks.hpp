#pragma once
// zanth_tessel._native._testing: calls the module's own tests make into the core (value round
// trips, raising a library exception of a kind, a call that waits to be cancelled).
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

void bind_testing_hooks(py::module_& native);

}  // namespace zt_py
