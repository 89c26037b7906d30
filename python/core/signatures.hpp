#pragma once
// Text signatures for the extension's functions and methods, so that inspect.signature, help()
// and IDEs see their parameters: pybind11 writes each signature into the docstring, with types,
// and CPython reads a signature only from a docstring that starts "name(...)\n--\n\n".
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt_py {

namespace py = pybind11;

// One parameter of a pybind11 signature line: "a: int = 3" is {"a", "int", "3"}; "**kwargs" keeps
// its stars in the name.
struct Parameter {
    std::string name;
    std::string type;
    std::optional<std::string> default_text;
};

// The parameters of the signature line "NAME(...) -> R" at the start of `line`; nullopt when it
// is not one.
std::optional<std::vector<Parameter>> signature_parameters(std::string_view line, std::string_view name);

// "(self, a=3, **kwargs)" for the parameters; a default that is no literal is written "...".
std::string text_signature(const std::vector<Parameter>& parameters);

// Gives every function of the modules below `root`, and every method of their classes, its text
// signature; called once, after every binding.
void add_text_signatures(py::module_& root);

}  // namespace zt_py
