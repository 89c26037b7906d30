#pragma once
// The binding functions of the packages, one per stage package, each in python/bind_<name>.cpp
// (docs/python.md). module.cpp calls them in dependency order: a package's classes are bound
// before the packages whose signatures name them.
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

void bind_model(py::module_& root);
void bind_utils(py::module_& root);
void bind_loader(py::module_& root);
void bind_parser(py::module_& root);
void bind_chunker(py::module_& root);
void bind_indexer(py::module_& root);
void bind_downloader(py::module_& root);
void bind_data_generator(py::module_& root);
void bind_validator(py::module_& root);
void bind_wenra_router(py::module_& root);
// converter, housekeeping, request_handler, response_handler
void bind_handlers(py::module_& root);
// the composition root: the loader and parser registries
void bind_registry(py::module_& root);

}  // namespace zt_py
