// The service-side extension points: converter, housekeeping, request_handler and
// response_handler, each a package exporting its one base class. The host subclasses them; the
// trampolines let C++ code call a host's implementation through the base.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "zanth_tessel/converter/base_converter.hpp"
#include "zanth_tessel/housekeeping/base_housekeeping.hpp"
#include "zanth_tessel/request_handler/base_request_handler.hpp"
#include "zanth_tessel/response_handler/base_response_handler.hpp"

namespace zt_py {

using namespace zanth_tessel;

namespace {

// Calls the Python override `name` of `self`; nothing when there is none.
template <class Base, class Call>
auto call_python(const Base* self, const char* name, Call&& call) {
    // The fallback value-initialises whatever type the call returns, so one helper serves every
    // trampoline in the file: a void call simply returns, and handle_request without an override
    // gives an empty optional. declval stands in for the py::function because only the type is
    // needed there and no override exists to call.
    return call_override(self, name, std::forward<Call>(call), [] { return decltype(call(std::declval<py::function&>()))(); });
}

class PyBaseConverter : public converter::BaseConverter {
public:
    void convert(const std::string& path_input, const std::string& path_output) override {
        call_python<converter::BaseConverter>(this, "convert", [&](py::function& f) {
            // Both paths go by keyword, so an override has to name its parameters path_input and
            // path_output, in whichever order. The Python result is dropped.
            f(py::arg("path_input") = path_input, py::arg("path_output") = path_output);
        });
    }
};

class PyBaseHouseKeeping : public housekeeping::BaseHouseKeeping {
public:
    void housekeeping(const std::string& folder_path) override {
        call_python<housekeeping::BaseHouseKeeping>(
            this, "housekeeping", [&](py::function& f) { f(py::arg("folder_path") = folder_path); });
    }
};

class PyBaseRequestHandler : public request_handler::BaseRequestHandler {
public:
    std::optional<std::string> handle_request(const Kwargs& kwargs) override {
        return call_python<request_handler::BaseRequestHandler>(this, "handle_request", [&](py::function& f) {
            // The dict made from kwargs is spread into keyword arguments. The optional caster of
            // pybind11/stl.h turns None into an empty optional and a str into its text; a result
            // of another kind, such as a list, raises a cast error instead of being ignored.
            return f(**host_kwargs(kwargs)).template cast<std::optional<std::string>>();
        });
    }
};

class PyBaseResponseHandler : public response_handler::BaseResponseHandler {
public:
    void handle_success_response(const Kwargs& kwargs) override { call("handle_success_response", kwargs); }
    void handle_deleted_response(const Kwargs& kwargs) override { call("handle_deleted_response", kwargs); }
    void handle_failed_response(const Kwargs& kwargs) override { call("handle_failed_response", kwargs); }

private:
    // The three outcomes differ only in the override's name, so they share this path; as with the
    // converter, what the override returns is discarded.
    void call(const char* name, const Kwargs& kwargs) {
        call_python<response_handler::BaseResponseHandler>(
            this, name, [&](py::function& f) { f(**host_kwargs(kwargs)); });
    }
};

// The package `name` with its module `module` holding the one class.
template <class Base, class Trampoline>
py::class_<Base, Trampoline, std::shared_ptr<Base>> base_class(py::module_& root, const std::string& package,
                                                              const std::string& module, const char* name,
                                                              const char* doc) {
    // The class is created in the inner module and then set on the package as the same object, so
    // converter.BaseConverter and converter.base_converter.BaseConverter are identical and
    // isinstance agrees through either path.
    py::module_ m = module_at(root, package + "." + module);
    py::class_<Base, Trampoline, std::shared_ptr<Base>> cls(m, name, doc);
    py::module_ p = module_at(root, package);
    p.attr(name) = cls;
    set_all(p, {name});
    return cls;
}

}  // namespace

void bind_handlers(py::module_& root) {
    // The variable may share the namespace's name because lookup before :: considers namespaces
    // and types but not variables; housekeeping below relies on the same rule.
    auto converter = base_class<converter::BaseConverter, PyBaseConverter>(
        root, "converter", "base_converter", "BaseConverter", "Converts one document into another.");
    // The bound body is empty instead of calling the C++ virtual, so super().convert(a, b) from a
    // subclass does nothing and gives None. Taking self as a plain py::object means no C++
    // instance is loaded from it, while the two paths must still convert to strings.
    converter.def(
        "convert", [](py::object, const std::string&, const std::string&) {}, py::arg("path_input"),
        py::arg("path_output"), "Writes the converted document to path_output; a subclass provides it.");
    def_host_init<PyBaseConverter>(converter, {"convert"});

    auto housekeeping = base_class<housekeeping::BaseHouseKeeping, PyBaseHouseKeeping>(
        root, "housekeeping", "base_housekeeping", "BaseHouseKeeping", "Performs housekeeping tasks on a folder.");
    housekeeping.def(
        "housekeeping", [](py::object, const std::string&) {}, py::arg("folder_path"),
        "The housekeeping of the folder; a subclass provides it.");
    def_host_init<PyBaseHouseKeeping>(housekeeping, {"housekeeping"});

    auto request = base_class<request_handler::BaseRequestHandler, PyBaseRequestHandler>(
        root, "request_handler", "base_request_handler", "BaseRequestHandler",
        "Takes a request to process documents and enqueues it.");
    // Accepting nothing but keyword arguments makes a positional call a TypeError. The explicit
    // None matches the empty optional that the trampoline reads from it.
    request.def(
        "handle_request", [](py::object, const py::kwargs&) { return py::none(); },
        "Enqueues the request; returns an optional string. A subclass provides it.");
    def_host_init<PyBaseRequestHandler>(request, {"handle_request"});

    auto response = base_class<response_handler::BaseResponseHandler, PyBaseResponseHandler>(
        root, "response_handler", "base_response_handler", "BaseResponseHandler",
        "Receives the outcome of processing: indexed, deleted, or failed.");
    // One signature fits all three outcomes, so a new outcome needs its name here, in the list
    // given to def_host_init below, and an override in PyBaseResponseHandler.
    for (const char* name : {"handle_success_response", "handle_deleted_response", "handle_failed_response"})
        response.def(name, [](py::object, const py::kwargs&) {}, "A subclass provides it.");
    def_host_init<PyBaseResponseHandler>(
        response, {"handle_success_response", "handle_deleted_response", "handle_failed_response"});
}

}  // namespace zt_py
