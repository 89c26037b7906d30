#pragma once
// Host subclasses of the stage bases, shared by the stage packages' bindings: the trampoline's
// common part, the refusal of abstract classes, and the keyword options handed back to Python.
// A base's operation is pure virtual in C++; a Python subclass provides it, and the trampoline
// calls the Python method with the GIL held.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/call.hpp"
#include "core/host_error.hpp"
#include "core/kwargs.hpp"
#include "core/modules.hpp"
#include "core/values.hpp"
#include "support/kwargs.hpp"
#include "zanth_tessel/model/element.hpp"
#include "support/value.hpp"

namespace zt_py {

namespace py = pybind11;

// Needs the GIL. The keyword options of a library call as Python keywords: values as plain
// objects, objects made from Python ones (HostObject, the callables the adapters wrap) as those
// Python objects. Objects of the library's own making have no Python form and are left out.
py::dict host_kwargs(const zanth_tessel::Kwargs& kwargs);

// Needs the GIL. The library object of `object` (a bound class or a Python subclass of one) as a
// pointer that also keeps the Python object alive: a pipeline that holds a host's parser keeps
// the Python half whose methods the trampoline calls, even when the host dropped its reference.
template <class T>
std::shared_ptr<T> held_with_python(py::handle object) {
    if (!py::isinstance<T>(object))
        throw py::type_error("expected a " + py::str(py::type::of<T>().attr("__name__")).template cast<std::string>() +
                             ", got " + py::str(py::type::handle_of(object).attr("__name__")).template cast<std::string>());
    return keeping_host(object.cast<T*>(), object);
}

// Needs the GIL. The model's Python Element class (zanth_tessel.model.element.Element).
py::object element_class();
// Needs the GIL. A library element as a Python Element, its metadata a record of its own.
py::object element_to_python(zanth_tessel::model::Element element);
// Needs the GIL. The record of a Python ElementMetadata, with the list and dict values it handed
// out (and the host may have changed) written back (python/bind_model.cpp).
const zanth_tessel::model::ElementMetadata& metadata_record(py::handle metadata);
// Needs the GIL. A Python Element as a library element (copied); TypeError for anything else,
// naming `what`.
zanth_tessel::model::Element element_from_python(py::handle element, const char* what);

// Needs the GIL. The JSON-able entries of `self.__dict__`, in its order: a host object's settings.
zanth_tessel::Value attribute_settings(py::handle self);

// Needs the GIL. TypeError, worded as Python's abstract classes word it, when `self`'s class does
// not define every one of `abstract_methods` below `base` (or is `base` itself).
void refuse_if_abstract(py::handle self, py::handle base, const std::vector<std::string>& abstract_methods);

// The constructor of a base bound with its trampoline: the base itself, and a subclass that does
// not define every one of `abstract_methods`, cannot be instantiated; a subclass that defines
// them all and no __init__ of its own is made with the base's arguments (none, mostly).
template <class Trampoline, class... Args, class Class, class... Extra>
void def_host_init(Class& cls, std::vector<std::string> abstract_methods, const Extra&... extra) {
    py::object base = cls;
    auto methods = std::make_shared<const std::vector<std::string>>(std::move(abstract_methods));
    cls.def(
        "__init__",
        [base, methods](py::detail::value_and_holder& v_h, Args... args) {
            refuse_if_abstract(reinterpret_cast<PyObject*>(v_h.inst), base, *methods);
            v_h.value_ptr() = py::detail::initimpl::construct_or_initialize<Trampoline>(std::forward<Args>(args)...);
        },
        py::detail::is_new_style_constructor(), extra...);
}

template <class Base>
class HostComponent : public Base {
public:
    using Base::Base;

    // The Python class's name, as a library class names its loggers and ids by its own.
    std::string class_name() const override {
        return with_host([&] {
            std::string name = python_type_name(static_cast<const Base*>(this));
            return name.empty() ? Base::class_name() : name;
        });
    }

    // The JSON-able entries of the instance's attribute dictionary: what configures it.
    zanth_tessel::Value settings() const override {
        return with_host([&] {
            py::handle self = python_self(static_cast<const Base*>(this));
            return self ? attribute_settings(self) : zanth_tessel::Value::object();
        });
    }

protected:
    // Calls `call(method)` on the Python override `name` with the GIL held and returns its result
    // as a Value (null when the subclass has no such method, which def_host_init prevents).
    template <class Call>
    zanth_tessel::Value call_override(const char* name, Call&& call) const {
        return zt_py::call_override(
            static_cast<const Base*>(this), name, [&](py::function& method) { return to_value(call(std::move(method))); },
            [] { return zanth_tessel::Value(nullptr); });
    }
};

}  // namespace zt_py
