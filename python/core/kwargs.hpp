#pragma once
// Python keyword arguments to the library's Kwargs: JSON-able values as values; anything else
// (a callable, a client, a host object) as an object the component reads by its C++ type.
#include <functional>
#include <map>
#include <string>

#include <pybind11/pybind11.h>

#include "core/host_object.hpp"
#include "support/kwargs.hpp"

namespace zt_py {

namespace py = pybind11;

// Sets the Python value of one keyword as the exact C++ type the component reads with
// `kwargs.object<T>(name)` (a std::function around a Python callable, a client adapter...).
// Called with the GIL held. Made by kwarg_object().
using KwargObject = std::function<void(zanth_tessel::Kwargs&, const std::string& name, py::handle value)>;
using KwargObjects = std::map<std::string, KwargObject, std::less<>>;

// The adapter of a keyword whose object `make(value)` makes: {"enrich_chunk", kwarg_object(f)}.
template <class Make>
KwargObject kwarg_object(Make make) {
    return [make = std::move(make)](zanth_tessel::Kwargs& kwargs, const std::string& name, py::handle value) {
        kwargs.set_object(name, make(value));
    };
}

// Needs the GIL. A keyword named in `adapters` becomes the object its adapter makes (None stays
// a null value); any other keyword whose value is not JSON-able becomes a HostObject.
zanth_tessel::Kwargs to_kwargs(const py::kwargs& kwargs, const KwargObjects& adapters = {});

// The Kwargs of a keyword dictionary that is not a py::kwargs (a dict passed as an argument).
zanth_tessel::Kwargs to_kwargs(const py::dict& kwargs, const KwargObjects& adapters = {});

// The keyword dictionary of a Kwargs, for a call into a Python override: values as plain
// objects, HostObjects as the objects they hold; other typed objects (made by an adapter) are
// left out. Needs the GIL.
py::dict kwargs_to_python(const zanth_tessel::Kwargs& kwargs);

}  // namespace zt_py
