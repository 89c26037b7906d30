#pragma once
// A constructor called with a keyword it does not take raises Python's own TypeError naming the
// keyword ("X.__init__() got an unexpected keyword argument 'chunk_size'"), not pybind11's list
// of every overload with object addresses in its defaults.
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

// Wraps the __init__ of every class the extension defined below `root`; called once, after every
// binding. The wrapper keeps the constructor's docstring, so help() shows what it did.
void name_unknown_keywords(py::module_& root);

}  // namespace zt_py
