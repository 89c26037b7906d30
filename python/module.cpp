// The extension zanth_tessel._native. It is imported by the package's __init__.py and fills
// the package: every submodule is made here and registered under its full name.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "core/call_watcher.hpp"
#include "core/errors.hpp"
#include "core/gil.hpp"
#include "core/keyword_errors.hpp"
#include "core/modules.hpp"
#include "core/signatures.hpp"
#include "core/python_log_sink.hpp"
#include "core/testing_hooks.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_native, native) {
    // The package whose __init__.py is importing this extension: already in sys.modules.
    py::module_ root = py::module_::import("zanth_tessel");
    // Exceptions first: the bindings raise them, and their classes live in the packages' modules.
    zt_py::register_errors(root);
    zt_py::install_python_log_sink();
    // No thread of ours outlives the interpreter, and none is ended inside C++ by its finalisation.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        zt_py::CallWatcher::instance().stop();
        zt_py::python_exiting();
    }));
    zt_py::bind_model(root);
    zt_py::bind_utils(root);
    zt_py::bind_loader(root);
    zt_py::bind_parser(root);
    zt_py::bind_chunker(root);
    zt_py::bind_indexer(root);
    zt_py::bind_downloader(root);
    zt_py::bind_data_generator(root);
    zt_py::bind_validator(root);
    zt_py::bind_wenra_router(root);
    zt_py::bind_handlers(root);
    zt_py::bind_registry(root);
    zt_py::name_unknown_keywords(root);
    zt_py::add_text_signatures(root);
    zt_py::describe_modules(root);
    zt_py::bind_testing_hooks(native);
}
