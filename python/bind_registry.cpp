// The registries: which loader reads a file and which parser structures what it loaded, by the
// names the library knows them by (docs/library.md), with the content checks of routing and the
// link that gives a PDF or an office file without its extension the name its loader checks.
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "bind_loader.hpp"
#include "bindings.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/registry/extension_link_loader.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"
#include "zanth_tessel/registry/parser_registry.hpp"

namespace zt_py {
namespace {

namespace registry = zanth_tessel::registry;
namespace model = zanth_tessel::model;
using registry::LoaderRegistry;
using registry::ParserRegistry;

// A LoaderType member (a str enum) or its value.
model::LoaderType loader_type(const std::string& value) {
    auto parsed = model::parse_loader_type(value);
    // Stops an unknown name here, with the value quoted, so the registry methods only ever get a
    // valid enum value from this helper.
    if (!parsed) throw zanth_tessel::ValueError("unknown loader type '" + value + "'");
    return *parsed;
}

// Element dictionaries (or Element records) as the library's records.
std::vector<model::Element> element_list(py::handle elements) {
    // Everything passes through a Value, the form from_list_dict reads. The conversion walks
    // Python objects, so it needs the GIL and must not move into a call_released block.
    return model::Element::from_list_dict(to_value(elements));
}

void bind_loader_registry(py::module_& module) {
    // The enum is imported while the bindings are being set up, so zanth_tessel.model.loader_type
    // has to be importable by then. The loader_types lambda below keeps its own reference to the
    // class.
    py::object loader_type_enum = py::module_::import("zanth_tessel.model.loader_type").attr("LoaderType");
    py::class_<LoaderRegistry, std::shared_ptr<LoaderRegistry>> cls(
        module, "LoaderRegistry",
        "Every loader the library can make without settings, by name, with the loader of each LoaderType.\n"
        "loader_for(path) routes a file and makes its loader; make one registry and share it between threads.");
    // Passing `cls` as the scope makes this LoaderRegistry.Route in Python. It is registered ahead
    // of the methods so that the signature pybind11 generates for route can show the Python class
    // name. It has no constructor and read-only fields, so Python code gets a Route only as a
    // result.
    py::class_<LoaderRegistry::Route>(cls, "Route",
                                      "What routing chose for a file: the loader's name, and the extension its "
                                      "content calls for when its name lacks it (else \"\").")
        .def_readonly("loader", &LoaderRegistry::Route::loader)
        .def_readonly("extension", &LoaderRegistry::Route::extension)
        .def("__repr__", [](const LoaderRegistry::Route& self) {
            // py::repr adds the quotes and escapes of a Python string. A loader named pdf with no
            // extension to add prints as Route(loader='pdf', extension='').
            return "Route(loader=" + py::repr(py::str(self.loader)).cast<std::string>() +
                   ", extension=" + py::repr(py::str(self.extension)).cast<std::string>() + ")";
        });
    cls.def(py::init<>())
        .def("names", &LoaderRegistry::names, "The loaders' names, in the table's order.")
        .def("__contains__", &LoaderRegistry::contains, py::arg("name"))
        .def("make_loader", &LoaderRegistry::make_loader, py::arg("name"),
             "A new loader of that name (a pipeline's name gives a PipelineLoader of new members); ValueError "
             "naming the closest name for an unknown one.")
        .def("loaders_of", &LoaderRegistry::loaders_of, py::arg("name"),
             "The loaders `name` runs, in order: a pipeline's members, or the loader itself.")
        .def(
            "default_loader", [](const LoaderRegistry& self, const std::string& type) { return self.default_loader(loader_type(type)); },
            py::arg("loader_type"), "The name of the loader of a LoaderType; ValueError for a type without one.")
        .def(
            "loader_types",
            [loader_type_enum](const LoaderRegistry& self, const std::string& name) {
                py::list out;
                // Calling the enum class with a value looks up the existing member, so callers can
                // compare the results with `is`. The text of every C++ loader type must therefore
                // exist as a value in the Python enum, or the call raises ValueError.
                for (auto type : self.loader_types(name)) out.append(loader_type_enum(std::string(model::to_string(type))));
                return out;
            },
            py::arg("name"), "The LoaderTypes whose default is `name`.")
        .def("extension_owner", &LoaderRegistry::extension_owner, py::arg("extension"),
             "The loader whose files carry `extension` (lower case, no dot), or \"\".")
        .def(
            "route",
            [](const LoaderRegistry& self, const PathArg& path) {
                // Routing looks into the file, which can be slow, so other Python threads run
                // meanwhile. The path is already a C++ object at this point, and the Route is
                // turned into a Python object only after the GIL is back.
                return call_released([&] { return self.route(path); });
            },
            py::arg("path"),
            "The loader for the file at `path`: LoaderRouter's type, or its content's for a PDF or an office file\n"
            "without its extension. ValueError with the reason for an empty file, a file whose content is another\n"
            "office or PDF type than its extension says, and a file of no loader type.")
        .def(
            "loader_for",
            [](const LoaderRegistry& self, const PathArg& path) {
                // Routes the file again by itself, so a caller who only wants the loader need not
                // call route first. For a PDF named just `report`, route gives the extension that
                // is absent from the name, and the loader returned here is the ExtensionLinkLoader
                // built around it.
                return call_released([&] { return self.loader_for(path); });
            },
            py::arg("path"),
            "The loader of route(path), made. For a file without its extension, an ExtensionLinkLoader that loads\n"
            "it through a link carrying the extension. ValueError as route says.");

    // Python has to know this class because loader_for can return one. The shared loader_class
    // helper sets up the class, and only the two read-only properties are added here.
    loader::loader_class<registry::ExtensionLinkLoader>(
        module, "ExtensionLinkLoader",
        "A loader run on a link to the file that carries the extension the loader checks; the elements name "
        "the file itself as their source.\n\nload(source, loaded_elements=None, **kwargs) passes every keyword "
        "option to the loader.")
        .def_property_readonly("loader", &registry::ExtensionLinkLoader::loader)
        .def_property_readonly("extension", &registry::ExtensionLinkLoader::extension);
}

void bind_parser_registry(py::module_& module) {
    // No method here releases the GIL, unlike route and loader_for: these calls work on names and
    // on elements already in memory. A source without a parser is an ordinary case and gives "" or
    // None, where default_loader raises ValueError for a type without a loader.
    py::class_<ParserRegistry, std::shared_ptr<ParserRegistry>>(
        module, "ParserRegistry",
        "Every structure parser by name, with the source types each parses by default; parser_for(elements)\n"
        "gives the parser for what a loader gave (None for sources whose loader gives their structure).")
        .def(py::init<>())
        .def("names", &ParserRegistry::names, "The parsers' names, in the table's order.")
        .def("__contains__", &ParserRegistry::contains, py::arg("name"))
        .def("make_parser", &ParserRegistry::make_parser, py::arg("name"),
             "A new parser of that name; ValueError naming the closest name for an unknown one.")
        .def(
            "default_parser", [](const ParserRegistry& self, const std::string& source_type) { return self.default_parser(source_type); },
            py::arg("source_type"), "The name of the parser of a source type, or \"\" for a source without one.")
        .def(
            "routed_parser",
            [](const ParserRegistry& self, py::handle elements) { return self.routed_parser(element_list(elements)); },
            py::arg("elements"), "The name of the parser for the source type of the first element, or \"\".")
        .def(
            "parser_for",
            [](const ParserRegistry& self, py::handle elements) { return self.parser_for(element_list(elements)); },
            py::arg("elements"), "That parser, made; None when the elements have none.");
}

}  // namespace

void bind_registry(py::module_& root) {
    py::module_ module = module_at(root, "registry");
    bind_loader_registry(module);
    bind_parser_registry(module);
    // Route is not in this list because it is an attribute of LoaderRegistry, not of the module.
    set_all(module, {"ExtensionLinkLoader", "LoaderRegistry", "ParserRegistry"});
}

}  // namespace zt_py
