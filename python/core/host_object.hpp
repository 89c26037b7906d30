#pragma once
// A Python object held by C++ code that may copy or drop it on any thread, with or without the
// GIL: copying and destroying take the GIL. Kwargs carry host objects this way.
#include <pybind11/pybind11.h>

namespace zt_py {

namespace py = pybind11;

class HostObject {
public:
    HostObject() = default;
    // Needs the GIL.
    explicit HostObject(py::handle object);
    HostObject(const HostObject& other);
    HostObject(HostObject&& other) noexcept;
    HostObject& operator=(HostObject other) noexcept;
    ~HostObject();

    // A handle without a reference of its own: use it with the GIL held, while this lives.
    py::handle get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace zt_py
