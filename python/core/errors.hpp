#pragma once
// The one translator of the library's exceptions to Python's: the kinds of support/errors.hpp to
// the built-in exceptions they stand for, and the library's own exceptions to Python classes in
// the packages' modules, with `message`, their one argument the library's message unchanged.
#include <exception>

#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

// Makes the exception classes in their modules below `root` and registers the translator.
// Called once, before any binding.
void register_errors(py::module_& root);

// The Python exception object for a C++ exception (the translator's, also for causes).
py::object python_exception(const std::exception& error);

}  // namespace zt_py
