// The routers package: zanth_tessel.wenra_router and its four modules.
#include <memory>
#include <vector>

#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"
#include "zanth_tessel/wenra_router/downloader_router.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"
#include "zanth_tessel/wenra_router/parser_router.hpp"

namespace zt_py {

using namespace zanth_tessel;
using wenra_router::BaseWenraRouter;

namespace {

// A host-defined router: route(*args, **kwargs) runs in Python.
class PyBaseWenraRouter : public HostComponent<BaseWenraRouter> {
public:
    // Lets C++ code call a router written in Python. The vector is spread out as positional
    // arguments and the options as keywords, so a host's route(source, *args, **kwargs) receives
    // args[0] as its source.
    Value route(const std::vector<Value>& args, const Kwargs& kwargs) override {
        return call_override("route", [&](py::function method) {
            // A new tuple has empty slots, and each must be filled before the call, so the loop
            // covers the whole size.
            py::tuple positional(args.size());
            for (std::size_t i = 0; i < args.size(); ++i) positional[i] = to_python(args[i]);
            return method(*positional, **host_kwargs(kwargs));
        });
    }
};

// route(source, *args, **kwargs): the source first, then the further routing values.
template <class Router>
Value route(Router& router, py::handle source, const py::args& args, const py::kwargs& kwargs) {
    // All conversion is done before call_released, because reading Python objects needs the GIL. A
    // call route("a.pdf", 1, x=2) becomes values ["a.pdf", 1] and options {x: 2}.
    std::vector<Value> values;
    values.reserve(args.size() + 1);
    // The source alone goes through path_or_value, so it may be a path object; further arguments
    // are converted as they are.
    values.push_back(to_value(path_or_value(source)));
    for (auto arg : args) values.push_back(to_value(arg));
    Kwargs options = to_kwargs(kwargs);
    return call_released([&] { return router.route(values, options); });
}

// Needs the GIL. A routing type's value as the member of its enumeration (a str enumeration,
// so it also equals its text).
py::object routing_type(const std::string& key, const Value& value) {
    // Any key other than the first two is taken for a parser type. A new kind of routing needs a
    // case both here and in the choice of `type` below, and the two must agree.
    const char* module = key == "downloader_type" ? "zanth_tessel.model.downloader_type"
                         : key == "loader_type"   ? "zanth_tessel.model.loader_type"
                                                  : "zanth_tessel.model.parser_type";
    const char* type = key == "downloader_type" ? "DownloaderType" : key == "loader_type" ? "LoaderType" : "ParserType";
    // Calling the enumeration looks a member up by its value; text that matches no member raises
    // Python's ValueError. The import runs on each call, but after the first it is a lookup among
    // loaded modules.
    return py::module_::import(module).attr(type)(to_python(value));
}

// Needs the GIL. A router's answer, {key: member}.
py::dict routed(const Value& answer) {
    py::dict result;
    // The key is kept and also selects the enumeration, so {"loader_type": text} becomes
    // {"loader_type": LoaderType member}. An empty answer gives an empty dict.
    for (const auto& [key, value] : answer.items()) result[py::str(key)] = routing_type(key, value);
    return result;
}

// Router is named by the caller, Class is deduced from `cls`. The definition on the concrete class
// hides the base's route, which would answer None.
template <class Router, class Class>
void def_route(Class& cls) {
    cls.def(
        "route",
        [](Router& router, py::handle source, const py::args& args, const py::kwargs& kwargs) {
            return routed(route(router, source, args, kwargs));
        },
        py::arg("source"), "{key: routing type} for the source; further arguments and options are ignored.");
}

}  // namespace

// The base is registered before the three routers, since pybind11 needs to know a base class when
// a derived one is declared.
void bind_wenra_router(py::module_& root) {
    py::module_ base_module = module_at(root, "wenra_router.base_wenra_router");
    py::class_<BaseWenraRouter, PyBaseWenraRouter, std::shared_ptr<BaseWenraRouter>> base(
        base_module, "BaseWenraRouter",
        "A router routes an input into different processing pipelines by certain criteria.");
    def_host_init<PyBaseWenraRouter>(base, {"route"});
    // Answers None without touching the C++ object, so super().route(...) in a host router does
    // not lead back into its own override.
    base.def(
        "route",
        [](py::object, const py::args&, const py::kwargs&) -> py::object { return py::none(); },
        "The result of the routing; a subclass provides it.");

    py::module_ downloader_module = module_at(root, "wenra_router.downloader_router");
    py::class_<wenra_router::DownloaderRouter, BaseWenraRouter, std::shared_ptr<wenra_router::DownloaderRouter>>
        downloader(downloader_module, "DownloaderRouter",
                   "Which downloader suits a source: {\"downloader_type\": <type>}.");
    downloader.def(py::init([] { return std::make_shared<wenra_router::DownloaderRouter>(); }));
    def_route<wenra_router::DownloaderRouter>(downloader);

    py::module_ loader_module = module_at(root, "wenra_router.loader_router");
    py::class_<wenra_router::LoaderRouter, BaseWenraRouter, std::shared_ptr<wenra_router::LoaderRouter>> loader(
        loader_module, "LoaderRouter", "Which loader suits a source: {\"loader_type\": <type>}.");
    loader.def(py::init([] { return std::make_shared<wenra_router::LoaderRouter>(); }));
    def_route<wenra_router::LoaderRouter>(loader);
    // The path is converted before the call is released, so the check itself works on C++ data.
    loader.def(
        "is_html_from_json",
        [](const wenra_router::LoaderRouter& router, const PathArg& source) {
            return call_released([&] { return router.is_html_from_json(source); });
        },
        py::arg("source"));

    py::module_ parser_module = module_at(root, "wenra_router.parser_router");
    py::class_<wenra_router::ParserRouter, BaseWenraRouter, std::shared_ptr<wenra_router::ParserRouter>> parser(
        parser_module, "ParserRouter", "Which parser suits loaded elements: {\"parser_type\": <type>}.");
    parser.def(py::init([] { return std::make_shared<wenra_router::ParserRouter>(); }));
    def_route<wenra_router::ParserRouter>(parser);
    // Built anew on each read, with enumeration members as values; editing the returned dict does
    // not change how the router decides.
    parser.def_property_readonly("source_type_to_parser_type", [](const wenra_router::ParserRouter& router) {
        py::dict table;
        for (const auto& [source_type, parser_type] : router.source_type_to_parser_type())
            table[py::str(source_type)] = routing_type("parser_type", Value(parser_type));
        return table;
    });

    // Here the base class is published along with the routers, so hosts can subclass it straight
    // from the package.
    py::module_ package = module_at(root, "wenra_router");
    package.attr("BaseWenraRouter") = base;
    package.attr("DownloaderRouter") = downloader;
    package.attr("LoaderRouter") = loader;
    package.attr("ParserRouter") = parser;
    set_all(package, {"BaseWenraRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"});
}

}  // namespace zt_py
