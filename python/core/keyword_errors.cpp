/*
 * Wraps the constructors of the pybind11 classes registered below `root` so that a failed call can
 * name the keyword no overload lists. The accepted names are read once, from the signature lines
 * in each constructor's docstring, and copied into the wrapper along with the original `__init__`.
 * A call goes to that original first; the names are consulted only after pybind11 has rejected the
 * arguments.
 */
#include "core/keyword_errors.hpp"

#include "core/signatures.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zt_py {
namespace {

// The parameter names of each "__init__(...)" signature line of a pybind11 docstring; `open`
// is set when one of them takes **kwargs.
struct Parameters {
    // The union over the overloads: a keyword that just one of them takes still counts as known.
    std::set<std::string> names;
    bool open = false;
};

Parameters constructor_parameters(const std::string& doc) {
    Parameters out;
    const std::string_view marker = "__init__(";
    // Resuming one character on finds the next overload's line; a match that does not parse as a
    // signature is skipped.
    for (std::size_t at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + 1)) {
        auto parameters = signature_parameters(std::string_view(doc).substr(at), "__init__");
        if (!parameters) continue;
        for (const Parameter& parameter : *parameters) {
            if (parameter.name.rfind("**", 0) == 0) out.open = true;
            out.names.insert(parameter.name);
        }
    }
    return out;
}

// Python's warnings filters as they were, put back when it goes.
class WarningsKept {
public:
    WarningsKept() : saved_(py::module_::import("warnings").attr("catch_warnings")()) { saved_.attr("__enter__")(); }
    ~WarningsKept() { saved_.attr("__exit__")(py::none(), py::none(), py::none()); }
    WarningsKept(const WarningsKept&) = delete;
    WarningsKept& operator=(const WarningsKept&) = delete;

private:
    py::object saved_;
};

}  // namespace

void name_unknown_keywords(py::module_& root) {
    const std::string prefix = py::str(root.attr("__name__")).cast<std::string>() + ".";
    // pybind11's debug builds warn of every __init__ that py::init did not make; the wrapper only
    // calls the one py::init made.
    WarningsKept kept;
    py::module_::import("warnings").attr("simplefilter")("ignore", py::handle(PyExc_FutureWarning));
    for (const auto& [type_object, infos] : py::detail::get_internals().registered_types_py) {
        py::handle type(reinterpret_cast<PyObject*>(type_object));
        // Read from the type's own `__dict__`, since attribute lookup would also return an
        // inherited `__init__` and wrap it again for the subclass.
        py::object own = py::reinterpret_borrow<py::dict>(type.attr("__dict__")).attr("get")("__init__");
        if (own.is_none()) continue;
        std::string module = py::str(py::getattr(type, "__module__", py::str(""))).cast<std::string>();
        // The prefix ends in a dot, so with root `pkg` a class of `pkg.a` passes, while those of
        // `pkgx` and of `pkg` itself do not.
        if (module.rfind(prefix, 0) != 0) continue;
        std::string doc = py::str(py::getattr(own, "__doc__", py::str(""))).cast<std::string>();
        Parameters parameters = constructor_parameters(doc);
        // With **kwargs no keyword is unknown, and with no names read every keyword would look
        // unknown.
        if (parameters.open || parameters.names.empty()) continue;
        std::string qualified = py::str(type.attr("__name__")).cast<std::string>() + ".__init__()";
        py::options options;
        // Otherwise pybind11 would put the wrapper's own (*args, **kwargs) signature into the
        // docstring passed below.
        options.disable_function_signatures();
        py::cpp_function wrapper(
            [own, parameters, qualified](py::args args, py::kwargs kwargs) {
                try {
                    own(*args, **kwargs);
                } catch (py::error_already_set& e) {
                    // A TypeError from elsewhere, such as one raised in the constructor's body,
                    // goes on unchanged; pybind11's message text is all that tells them apart.
                    if (!e.matches(PyExc_TypeError) ||
                        std::string(e.what()).find("incompatible constructor arguments") == std::string::npos)
                        throw;
                    for (auto item : kwargs) {
                        std::string name = py::str(item.first).cast<std::string>();
                        if (!parameters.names.count(name))
                            throw py::type_error(qualified + " got an unexpected keyword argument '" + name + "'");
                    }
                    // Each keyword is known, so the types or the number of arguments are at fault
                    // and pybind11's own message stands.
                    throw;
                }
            },
            py::name("__init__"), py::is_method(type), py::doc(doc.c_str()));
        py::setattr(type, "__init__", wrapper);
    }
}

}  // namespace zt_py
