#include "core/modules.hpp"

namespace zt_py {

py::module_ module_at(py::module_& root, std::string_view dotted) {
    py::module_ current = root;
    std::string name = py::str(root.attr("__name__"));
    py::dict modules = py::module_::import("sys").attr("modules");
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const std::string part(dotted.substr(0, dot));
        dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
        // A module with children is a package: an unknown child fails as ModuleNotFoundError.
        if (!py::hasattr(current, "__path__")) current.attr("__path__") = py::list();
        name += "." + part;
        if (py::hasattr(current, part.c_str())) {
            current = current.attr(part.c_str());
            continue;
        }
        py::module_ child = py::reinterpret_steal<py::module_>(PyModule_New(name.c_str()));
        if (!child) throw py::error_already_set();
        child.attr("__package__") = name.substr(0, name.rfind('.'));
        modules[name.c_str()] = child;
        current.attr(part.c_str()) = child;
        current = child;
    }
    return current;
}

void set_all(py::module_& module, const std::vector<std::string>& names) {
    py::list all;
    for (const std::string& name : names) all.append(name);
    module.attr("__all__") = all;
}

void export_names(py::module_& package, const py::module_& from, const std::vector<std::string>& names) {
    for (const std::string& name : names) package.attr(name.c_str()) = from.attr(name.c_str());
}

}  // namespace zt_py
