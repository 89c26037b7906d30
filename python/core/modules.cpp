/*
 * Builds a tree of Python modules in memory and makes it look to the import system like one loaded
 * from files. Modules are created on demand by dotted path and entered in `sys.modules`, which is
 * also where the final description step finds them. That step therefore has to follow the creation
 * of the modules: one added later would have no spec, file or alias.
 */
#include "core/modules.hpp"

namespace zt_py {

// Walks one name per pass: for `a.b` below `pkg` it finds or makes `pkg.a`, then `pkg.a.b`. An
// empty path gives `root` itself.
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
        // PyModule_New returns a new reference, or null with a Python error set, and does not
        // touch `sys.modules`; the entry made below is what lets an import statement find the
        // child.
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
    // Both modules then refer to the same object; a name absent from `from` raises AttributeError.
    for (const std::string& name : names) package.attr(name.c_str()) = from.attr(name.c_str());
}

void describe_modules(py::module_& root) {
    const std::string root_name = py::str(root.attr("__name__"));
    const std::string prefix = root_name + ".";
    py::module_ os_path = py::module_::import("os.path");
    py::object folder = os_path.attr("dirname")(root.attr("__file__"));
    py::object spec_type = py::module_::import("importlib.machinery").attr("ModuleSpec");
    py::dict modules = py::module_::import("sys").attr("modules");
    // Gathered before anything is changed, because the second loop adds aliases to `sys.modules`
    // and a dictionary must not grow while it is iterated.
    std::vector<std::pair<std::string, py::object>> ours;
    for (auto [key, module] : modules) {
        std::string name = py::str(key);
        if (name.rfind(prefix, 0) != 0 || name == prefix + "_native" || name.rfind(prefix + "_native.", 0) == 0) continue;
        // PyModule_New leaves `__spec__` as None, which marks the modules still to be described; a
        // repeated call passes over those already done.
        if (!py::getattr(module, "__spec__", py::none()).is_none()) continue;  // a module file's, not ours
        ours.emplace_back(name, py::reinterpret_borrow<py::object>(module));
    }
    py::list packages;
    for (auto& [name, module] : ours) {
        std::string relative = name.substr(prefix.size());
        std::string path = relative;
        for (char& c : path)
            if (c == '.') c = '/';
        bool package = py::hasattr(module, "__path__");
        py::object location = os_path.attr("join")(folder, path);
        // For `a.b` this is `a/b/__init__.py` under the root's folder if it is a package, else
        // `a/b.py`.
        py::object file = package ? os_path.attr("join")(location, "__init__.py") : py::object(location + py::str(".py"));
        module.attr("__file__") = file;
        py::object spec = spec_type(name, py::none(), py::arg("origin") = file, py::arg("is_package") = package);
        spec.attr("has_location") = true;
        if (package) {
            py::list search;
            search.append(location);
            spec.attr("submodule_search_locations") = search;
            // The spec and the module share one list, so a change to the search path shows in
            // both.
            module.attr("__path__") = search;
        }
        module.attr("__spec__") = spec;
        // A second name for the same module object: importing it by either path gives the same
        // classes.
        modules[py::str(prefix + "_native." + relative)] = module;
        // Only direct children of the root, those with no dot left in their name, go into its
        // `__all__`.
        if (relative.find('.') == std::string::npos) packages.append(py::str(relative));
    }
    packages.attr("sort")();
    root.attr("__all__") = packages;
}

}  // namespace zt_py
