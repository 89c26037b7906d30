#pragma once
// The package's module tree: every module path is a real module, registered in sys.modules under
// its full name and set on its parent, so `import zanth_tessel.a.b` and `from zanth_tessel.a
// import X` work and a class made in it carries that `__module__`.
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

// The module `<root>.<dotted>` ("loader.pdf.pdf_miner_loader"), made with its parents when new.
py::module_ module_at(py::module_& root, std::string_view dotted);

// The module's export list (`__all__`), in the order given.
void set_all(py::module_& module, const std::vector<std::string>& names);

// Sets `names` of `from` on `package` (a package re-exporting its modules' classes).
void export_names(py::module_& package, const py::module_& from, const std::vector<std::string>& names);

// Names every module below `root` by the package's files, once the bindings are made: its
// `__file__` (the module file of python/zanth_tessel/, `__init__.py` of a package's folder), a
// `__spec__` with that origin (so importlib.util.find_spec answers), a package's `__path__` (its
// folder, so pkgutil lists its modules and an unknown one is ModuleNotFoundError), and the name
// `<root>._native.<path>` in sys.modules, which the module files import from. The root's
// `__all__` lists its packages and modules.
void describe_modules(py::module_& root);

}  // namespace zt_py
