#pragma once
// A Python object held by C++ code that may copy or drop it on any thread, with or without the
// GIL: copying and destroying take the GIL. Kwargs carry host objects this way.
#include <memory>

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

// The deleter of a library pointer into a Python object (the library half of a bound instance):
// it keeps that Python object alive for as long as the pointer, and names it to the cycle
// collector (core/collected.hpp).
struct KeepHost {
    HostObject object;
    template <class T>
    void operator()(T*) const noexcept {}
};

// The library object inside `object` as a pointer that keeps `object` alive. Needs the GIL.
template <class T>
std::shared_ptr<T> keeping_host(T* native, py::handle object) {
    return std::shared_ptr<T>(native, KeepHost{HostObject(object)});
}

// The Python object a pointer made by keeping_host keeps, or null. Makes no reference.
template <class T>
py::handle kept_host(const std::shared_ptr<T>& pointer) {
    const KeepHost* keep = std::get_deleter<KeepHost>(pointer);
    return keep ? keep->object.get() : py::handle();
}

}  // namespace zt_py
