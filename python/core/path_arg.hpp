#pragma once
// PathArg: an argument that names a file, taken as Python's file APIs take one: a str or any
// os.PathLike whose __fspath__ gives a str (a pathlib.Path). Bytes paths are refused, as the
// library's paths are text.
#include <pybind11/pybind11.h>

#include <string>

namespace zt_py {

struct PathArg {
    std::string value;
    operator const std::string&() const { return value; }
};

}  // namespace zt_py

namespace pybind11::detail {

template <>
struct type_caster<zt_py::PathArg> {
    PYBIND11_TYPE_CASTER(zt_py::PathArg, const_name("str | os.PathLike[str]"));

    bool load(handle source, bool) {
        if (PyUnicode_Check(source.ptr())) {
            value.value = source.cast<std::string>();
            return true;
        }
        if (!hasattr(source, "__fspath__")) return false;
        object path = reinterpret_steal<object>(PyOS_FSPath(source.ptr()));
        if (!path) throw error_already_set();
        if (!PyUnicode_Check(path.ptr())) return false;
        value.value = path.cast<std::string>();
        return true;
    }
    static handle cast(const zt_py::PathArg& path, return_value_policy, handle) {
        return str(path.value).release();
    }
};

}  // namespace pybind11::detail
