#include "core/host_object.hpp"

#include <utility>

#include "core/gil.hpp"

namespace zt_py {

HostObject::HostObject(py::handle object) : object_(object.ptr()) { Py_XINCREF(object_); }

HostObject::HostObject(const HostObject& other) : object_(other.object_) {
    if (!object_) return;
    GilAcquire gil;
    Py_INCREF(object_);
}

HostObject::HostObject(HostObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

HostObject& HostObject::operator=(HostObject other) noexcept {
    std::swap(object_, other.object_);
    return *this;
}

HostObject::~HostObject() {
    // An object outliving the interpreter (a static dropped at exit) is left to the process's end.
    if (!object_ || !Py_IsInitialized() || _Py_IsFinalizing()) return;
    GilAcquire gil;
    Py_DECREF(object_);
}

}  // namespace zt_py
