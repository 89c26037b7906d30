/*
 * Converts keyword arguments between Python dictionaries and the library's Kwargs, in both
 * directions. On the way in an adapter comes first, then a plain value, and a HostObject is the
 * last resort.
 */
#include "core/kwargs.hpp"

#include "core/values.hpp"

namespace zt_py {

zanth_tessel::Kwargs to_kwargs(const py::dict& kwargs, const KwargObjects& adapters) {
    zanth_tessel::Kwargs result;
    for (const auto& [key, item] : kwargs) {
        std::string name = py::str(key);
        if (const auto adapter = adapters.find(name); adapter != adapters.end() && !item.is_none()) {
            adapter->second(result, name, item);
            continue;
        }
        try {
            // Only a type_error means "not a value"; another exception ends the whole conversion.
            result.set(name, to_value(item));
        } catch (const py::type_error&) {
            result.set_object(name, HostObject(item));
        }
    }
    return result;
}

py::dict kwargs_to_python(const zanth_tessel::Kwargs& kwargs) {
    py::dict result;
    for (const std::string& name : kwargs.names()) {
        if (const zanth_tessel::Value* value = kwargs.find(name)) result[name.c_str()] = to_python(*value);
        else if (const HostObject* object = kwargs.object<HostObject>(name)) result[name.c_str()] = object->get();
    }
    return result;
}

zanth_tessel::Kwargs to_kwargs(const py::kwargs& kwargs, const KwargObjects& adapters) {
    // The cast selects the dict overload; without it this function would call itself without end.
    return to_kwargs(static_cast<const py::dict&>(kwargs), adapters);
}

}  // namespace zt_py
