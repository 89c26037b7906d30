#pragma once
// The indexer package's binding files.
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

// The graph indexers and the schema validator (bind_indexer_graph.cpp).
void bind_indexer_graph(py::module_& root);

}  // namespace zt_py
