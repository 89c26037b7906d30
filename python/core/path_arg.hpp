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

// `value` itself, or its path text when it is an os.PathLike (a source that may be a path or
// something else, such as a router's).
inline pybind11::object path_or_value(pybind11::handle value) {
    if (!PyUnicode_Check(value.ptr()) && pybind11::hasattr(value, "__fspath__")) {
        pybind11::object path = pybind11::reinterpret_steal<pybind11::object>(PyOS_FSPath(value.ptr()));
        if (!path) throw pybind11::error_already_set();
        return path;
    }
    return pybind11::reinterpret_borrow<pybind11::object>(value);
}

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
        object path = zt_py::path_or_value(source);
        if (!PyUnicode_Check(path.ptr())) return false;
        value.value = path.cast<std::string>();
        return true;
    }
    static handle cast(const zt_py::PathArg& path, return_value_policy, handle) {
        return str(path.value).release();
    }
};

}  // namespace pybind11::detail
