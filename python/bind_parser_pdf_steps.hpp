#pragma once
// PDFParser with its steps as Python methods, and the trampoline through which a Python subclass
// that replaces a step changes what parse does.
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

// Defines PDFParser (constructor, parse and the steps) in `module`; returns the class.
py::object bind_pdf_parser(py::module_& module, const char* doc);

}  // namespace zt_py
