#include "core/signatures.hpp"

#include <cstdlib>
#include <cstring>
#include <set>

namespace zt_py {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The bracket depth of a signature as it is read, quotes respected.
class Nesting {
public:
    // Takes the next character; true when it is outside quotes and at depth 0 after it.
    bool outside(char c) {
        if (quote_) {
            if (c == quote_) quote_ = 0;
        } else if (c == '\'' || c == '"') {
            quote_ = c;
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth_;
        } else if (c == ')' || c == ']' || c == '}' || c == '>') {
            --depth_;
        }
        return quote_ == 0 && depth_ == 0;
    }

private:
    int depth_ = 0;
    char quote_ = 0;
};

// The position of the bracket closing the one at `open`.
std::size_t closing(std::string_view text, std::size_t open) {
    Nesting nesting;
    for (std::size_t i = open; i < text.size(); ++i)
        if (nesting.outside(text[i])) return i;
    return std::string_view::npos;
}

// The top-level comma-separated pieces of a parameter list.
std::vector<std::string_view> pieces(std::string_view list) {
    std::vector<std::string_view> out;
    Nesting nesting;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (nesting.outside(list[i]) && list[i] == ',') {
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    if (!trimmed(list.substr(start)).empty()) out.push_back(list.substr(start));
    return out;
}

// Whether `text` is a default inspect can read back: a number, a string, None, True, False, or a
// list, tuple or dict of those (pybind11 writes repr() of the default).
bool is_literal(std::string_view text) {
    if (text.empty()) return false;
    if (text == "None" || text == "True" || text == "False") return true;
    if (text.find('<') != std::string_view::npos || text.find(" at 0x") != std::string_view::npos) return false;
    char first = text.front();
    if (first == '\'' || first == '"' || first == '[' || first == '(' || first == '{' || first == '-' ||
        (first >= '0' && first <= '9'))
        return text.find("inf") == std::string_view::npos && text.find("nan") == std::string_view::npos;
    return false;
}

// Replaces the docstring of a pybind11 function with its text signature and the old text, which
// pybind11 allocated with strdup and frees with free().
void sign(py::handle function) {
    if (!PyCFunction_Check(function.ptr())) return;
    auto* object = reinterpret_cast<PyCFunctionObject*>(function.ptr());
    const char* doc = object->m_ml->ml_doc;
    if (doc == nullptr) return;
    std::string name = object->m_ml->ml_name;
    std::string_view text(doc);
    if (text.find("\n--\n\n") != std::string_view::npos) return;
    std::string signature;
    if (auto parameters = signature_parameters(text, name)) {
        signature = text_signature(*parameters);
    } else if (text.rfind(name + "(*args, **kwargs)", 0) == 0) {
        signature = "(*args, **kwargs)";  // overloads: pybind11's lines follow
    } else {
        return;
    }
    std::string signed_doc = name + signature + "\n--\n\n" + std::string(text);
    char* copy = strdup(signed_doc.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    object->m_ml->ml_doc = copy;
    std::free(const_cast<char*>(doc));
}

// The function behind a class attribute: a method, a static method or the function itself.
py::handle function_of(py::handle attribute) {
    if (PyInstanceMethod_Check(attribute.ptr())) return PyInstanceMethod_GET_FUNCTION(attribute.ptr());
    if (PyObject_TypeCheck(attribute.ptr(), &PyStaticMethod_Type)) {
        PyObject* function = PyObject_GetAttrString(attribute.ptr(), "__func__");
        if (function == nullptr) throw py::error_already_set();
        Py_DECREF(function);  // the static method holds it
        return function;
    }
    return attribute;
}

}  // namespace

std::optional<std::vector<Parameter>> signature_parameters(std::string_view line, std::string_view name) {
    if (line.substr(0, name.size()) != name || line.size() <= name.size() || line[name.size()] != '(')
        return std::nullopt;
    std::size_t open = name.size();
    std::size_t close = closing(line, open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view list = line.substr(open + 1, close - open - 1);
    if (list == "*args, **kwargs") return std::nullopt;
    std::vector<Parameter> out;
    for (std::string_view piece : pieces(list)) {
        piece = trimmed(piece);
        Parameter parameter;
        std::size_t colon = piece.find(':');
        std::size_t equals = piece.find(" = ");
        parameter.name = std::string(trimmed(piece.substr(0, std::min(colon, equals))));
        if (colon != std::string_view::npos)
            parameter.type = std::string(trimmed(piece.substr(colon + 1, equals == std::string_view::npos
                                                                             ? std::string_view::npos
                                                                             : equals - colon - 1)));
        if (equals != std::string_view::npos) parameter.default_text = std::string(trimmed(piece.substr(equals + 3)));
        out.push_back(std::move(parameter));
    }
    return out;
}

std::string text_signature(const std::vector<Parameter>& parameters) {
    std::string out = "(";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& parameter = parameters[i];
        if (i > 0) out += ", ";
        out += parameter.name;
        if (parameter.default_text) out += "=" + (is_literal(*parameter.default_text) ? *parameter.default_text : "...");
    }
    return out + ")";
}

void add_text_signatures(py::module_& root) {
    const std::string prefix = py::str(root.attr("__name__")).cast<std::string>() + ".";
    py::dict modules = py::module_::import("sys").attr("modules");
    std::set<PyObject*> seen;
    for (auto [key, module] : modules) {
        if (py::str(key).cast<std::string>().rfind(prefix, 0) != 0) continue;
        for (auto [name, value] : py::reinterpret_borrow<py::dict>(module.attr("__dict__"))) {
            if (!seen.insert(value.ptr()).second) continue;
            if (PyType_Check(value.ptr())) {
                // A class's __dict__ is a mapping proxy, not a dict.
                for (py::handle item : value.attr("__dict__").attr("values")()) sign(function_of(item));
            } else {
                sign(value);
            }
        }
    }
}

}  // namespace zt_py
