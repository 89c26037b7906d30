#pragma once
// The loader package's binding files share these: one function per sub-package, the class
// declaration every loader uses, and the adapters between Python loaders and the library's.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zt_py::loader {

namespace py = pybind11;
using zanth_tessel::loader::BaseLoader;

// Every loader class is held by std::shared_ptr: pipelines keep their members that way.
template <class T, class... Extra>
using LoaderClass = py::class_<T, Extra..., std::shared_ptr<T>>;

// A loader class under `module` whose base is BaseLoader (load() is inherited from it, so every
// loader reached from Python goes through the one call path of BaseLoader.load).
template <class T, class... Extra>
LoaderClass<T, BaseLoader> loader_class(py::module_& module, const char* name, const char* doc,
                                        const Extra&... extra) {
    return LoaderClass<T, BaseLoader>(module, name, extra..., doc);
}

// Read-only fields of a loader, read from its settings() (the constructor options it keeps).
template <class Class>
void setting_fields(Class& cls, std::initializer_list<const char*> names) {
    using T = typename Class::type;
    for (const char* name : names) {
        std::string key = name;
        cls.def_property_readonly(name, [key](const T& self) { return to_python(self.settings().at(key)); });
    }
}

// The keyword options of a load call, with the adapters of the loaders' object options
// (`removed_components` as a RemovedComponents policy, `merge_element_with_duplicates` as a
// callable), so a pipeline hands every member what it reads.
zanth_tessel::Kwargs loader_kwargs(const py::kwargs& kwargs);

// BaseLoader.load(source, loaded_elements=None, **kwargs) of every library loader: the call
// runs with the GIL released; plain values in and out.
py::object call_load(BaseLoader& loader, const PathArg& source, const py::object& loaded_elements,
                     const py::kwargs& kwargs);

// The library loader behind a Python object, kept alive by the returned pointer: the Python
// object (and so a Python subclass's own state) lives as long as the library holds the loader.
std::shared_ptr<BaseLoader> held_loader(py::handle loader);

// The sub-packages, called from bind_loader() in this order (each module's classes are defined
// before a package re-exports them).
void bind_loader_framework(py::module_& root);  // loader, base_loader, pipeline_loader, loader_utils
void bind_loader_plain(py::module_& root);      // txt, csv, json
void bind_loader_pdf(py::module_& root);
void bind_loader_office(py::module_& root);     // docx, pptx, xlsx
void bind_loader_html(py::module_& root);
void bind_loader_media(py::module_& root);      // audio, image, video
void bind_loader_google(py::module_& root);

}  // namespace zt_py::loader
