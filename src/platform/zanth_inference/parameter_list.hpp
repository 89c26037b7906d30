#pragma once
// ParameterList: what a constructor or entry point of a pluggable class declares, so that a
// caller holding plain options can pass each one only where it is declared and refuse the rest.
// The stand-in for reading a Python signature: each class writes its list down next to itself.
#include <string>
#include <vector>

namespace zanth_inference {

enum class ParameterKind { ordinary, var_positional, var_keyword };

struct Parameter {
    std::string name;
    bool has_default = false;
    ParameterKind kind = ParameterKind::ordinary;
};

using ParameterList = std::vector<Parameter>;

inline Parameter required(std::string name) { return {std::move(name), false, ParameterKind::ordinary}; }
inline Parameter optional(std::string name) { return {std::move(name), true, ParameterKind::ordinary}; }
inline Parameter var_keyword(std::string name) { return {std::move(name), false, ParameterKind::var_keyword}; }
inline Parameter var_positional(std::string name) { return {std::move(name), false, ParameterKind::var_positional}; }

}  // namespace zanth_inference
