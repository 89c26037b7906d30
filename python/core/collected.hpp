#pragma once
// Library objects that hold Python objects (a pipeline holding a host's loader) shown to Python's
// cycle collector: a host loader that keeps its pipeline in an attribute forms a cycle through
// C++, which the collector frees only when the bound class can name what it holds and let go of
// it.
//
// Threads: the collector runs with the GIL held, while other threads may be inside a call of the
// same object with the GIL released. Members are added only with the GIL held, so the collector
// never reads a container that is being changed; calls only read them. The holder is traversed and
// cleared only while its Python object is the library object's one owner: a thread inside a call
// holds either that Python object (which makes it reachable, so it is never cleared) or a C++
// pointer to the library object (which makes it shared, so it is left alone).
#include <memory>
#include <typeinfo>

#include <pybind11/pybind11.h>

#include "core/host_object.hpp"

namespace zt_py {

namespace py = pybind11;

// The Python objects one library object holds, handed to the collector's visit function.
class HostRefs {
public:
    HostRefs(visitproc visit, void* arg) : visit_(visit), arg_(arg) {}

    void add(py::handle object) {
        if (result_ == 0 && object) result_ = visit_(object.ptr(), arg_);
    }
    // A member made by keeping_host.
    template <class T>
    void add(const std::shared_ptr<T>& member) {
        add(kept_host(member));
    }
    int result() const { return result_; }

private:
    visitproc visit_;
    void* arg_;
    int result_ = 0;
};

namespace detail {

// The library object of the bound instance `self` when the instance is its one owner, else null.
template <class Holder>
std::shared_ptr<Holder>* sole_holder(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    // One library object per instance (no multiple bound bases): found without a Python call.
    if (!instance->simple_layout || !instance->simple_holder_constructed) return nullptr;
    auto& holder = py::detail::value_and_holder(instance, nullptr, 0, 0).holder<std::shared_ptr<Holder>>();
    return holder.use_count() == 1 ? &holder : nullptr;
}

template <class Holder, void (*Members)(const Holder&, HostRefs&)>
int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    std::shared_ptr<Holder>* holder = sole_holder<Holder>(self);
    if (!holder) return 0;
    HostRefs refs(visit, arg);
    Members(**holder, refs);
    return refs.result();
}

// Destroys the library object, which drops what it holds; the instance is left without one, as
// after a failed constructor. Another holder's pointer into it (keeping_host) keeps this Python
// object, so that holder is garbage of the same collection: its finalizers have run and it is
// cleared next, with no host code in between.
template <class Holder>
int clear(PyObject* self) {
    if (!sole_holder<Holder>(self)) return 0;
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder v_h =
        instance->get_value_and_holder(py::detail::get_type_info(typeid(Holder)), false);
    if (!v_h) return 0;
    // Unregistered first: a library object made later at the same address must not find this one.
    if (v_h.instance_registered()) {
        py::detail::deregister_instance(instance, v_h.value_ptr(), v_h.type);
        v_h.set_instance_registered(false);
    }
    v_h.type->dealloc(v_h);
    return 0;
}

// The collector must not meet an instance while it is being destroyed (a destructor may run
// Python code, and the collector with it).
inline void dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    py::detail::pybind11_object_dealloc(self);
}

}  // namespace detail

// The class option of a bound class whose library objects hold Python objects: `Members` names
// each of them (HostRefs::add), reading the object only.
template <class Holder, void (*Members)(const Holder&, HostRefs&)>
py::custom_type_setup collected() {
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = &detail::traverse<Holder, Members>;
        type->tp_clear = &detail::clear<Holder>;
        type->tp_dealloc = &detail::dealloc;
    });
}

}  // namespace zt_py
