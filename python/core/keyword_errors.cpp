#include "core/keyword_errors.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zt_py {
namespace {

// The parameter names of each "__init__(...)" signature line of a pybind11 docstring; `open`
// is set when one of them takes **kwargs.
struct Parameters {
    std::set<std::string> names;
    bool open = false;
};

// The top-level comma-separated pieces of a signature's parameter list.
std::vector<std::string_view> split_parameters(std::string_view list) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || c == '>') {
            --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(list.substr(start));
    return pieces;
}

Parameters constructor_parameters(const std::string& doc) {
    Parameters out;
    const std::string_view marker = "__init__(";
    for (std::size_t at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + 1)) {
        std::size_t begin = at + marker.size();
        std::size_t end = doc.find(") -> ", begin);
        std::size_t line_end = doc.find('\n', begin);
        if (end == std::string::npos || (line_end != std::string::npos && end > line_end)) continue;
        for (std::string_view piece : split_parameters(std::string_view(doc).substr(begin, end - begin))) {
            std::size_t first = piece.find_first_not_of(' ');
            if (first == std::string_view::npos) continue;
            piece.remove_prefix(first);
            if (piece.rfind("**", 0) == 0) out.open = true;
            std::string_view name = piece.substr(0, piece.find_first_of(":= "));
            out.names.emplace(name);
        }
    }
    return out;
}

}  // namespace

void name_unknown_keywords(py::module_& root) {
    const std::string prefix = py::str(root.attr("__name__")).cast<std::string>() + ".";
    for (const auto& [type_object, infos] : py::detail::get_internals().registered_types_py) {
        py::handle type(reinterpret_cast<PyObject*>(type_object));
        py::object own = py::reinterpret_borrow<py::dict>(type.attr("__dict__")).attr("get")("__init__");
        if (own.is_none()) continue;
        std::string module = py::str(py::getattr(type, "__module__", py::str(""))).cast<std::string>();
        if (module.rfind(prefix, 0) != 0) continue;
        std::string doc = py::str(py::getattr(own, "__doc__", py::str(""))).cast<std::string>();
        Parameters parameters = constructor_parameters(doc);
        if (parameters.open || parameters.names.empty()) continue;
        std::string qualified = py::str(type.attr("__name__")).cast<std::string>() + ".__init__()";
        py::options options;
        options.disable_function_signatures();
        py::cpp_function wrapper(
            [own, parameters, qualified](py::args args, py::kwargs kwargs) {
                try {
                    own(*args, **kwargs);
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_TypeError) ||
                        std::string(e.what()).find("incompatible constructor arguments") == std::string::npos)
                        throw;
                    for (auto item : kwargs) {
                        std::string name = py::str(item.first).cast<std::string>();
                        if (!parameters.names.count(name))
                            throw py::type_error(qualified + " got an unexpected keyword argument '" + name + "'");
                    }
                    throw;
                }
            },
            py::name("__init__"), py::is_method(type), py::doc(doc.c_str()));
        py::setattr(type, "__init__", wrapper);
    }
}

}  // namespace zt_py
