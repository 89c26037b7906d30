/*
 * Moves data between library records and Python objects for stages written in Python. Options go
 * out as a keyword dict, elements cross in both directions, and an object's attributes are read as
 * its settings. The abstract check runs before the C++ half of a Python object is built. All of it
 * touches Python objects and so needs the GIL.
 */
#include "bind_stage_base.hpp"

#include <algorithm>
#include <memory>

#include "bind_chunker_enricher.hpp"
#include "bind_parser_options.hpp"

namespace zt_py {

using zanth_tessel::Kwargs;

namespace {

// The Python object behind a host-made object of the keyword `name`, or an empty handle.
py::handle host_object_of(const Kwargs& kwargs, const std::string& name) {
    if (const auto* object = kwargs.object<HostObject>(name)) return object->get();
    // target() gives a pointer only if the function holds exactly this wrapper type. An extractor
    // made by the library therefore falls through to the empty handle, and host_kwargs drops it.
    if (const auto* extractor = kwargs.object<zanth_tessel::parser::table_caption_parser::CaptionExtractor>(name))
        if (const auto* host = extractor->target<HostCaptionExtractor>()) return host->callable.get();
    if (const auto* enricher = kwargs.object<zanth_tessel::chunker::ChunkEnricher>(name))
        if (const auto* host = enricher->target<HostChunkEnricher>()) return host->callable.get();
    return {};
}

}  // namespace

py::dict host_kwargs(const Kwargs& kwargs) {
    py::dict result;
    for (const auto& name : kwargs.names()) {
        if (const auto* value = kwargs.find(name)) {
            result[py::str(name)] = to_python(*value);
        } else if (py::handle object = host_object_of(kwargs, name)) {
            result[py::str(name)] = py::reinterpret_borrow<py::object>(object);
        }
    }
    return result;
}

py::object element_class() {
    return py::module_::import("zanth_tessel.model.element").attr("Element");
}

py::object element_to_python(zanth_tessel::model::Element element) {
    // Python gets its own shared metadata record, which can outlive `element`.
    auto metadata = std::make_shared<zanth_tessel::model::ElementMetadata>(std::move(element.metadata));
    return element_class()(py::arg("text") = std::move(element.text), py::arg("structure") = std::move(element.structure),
                           py::arg("metadata") = py::cast(std::move(metadata)));
}

zanth_tessel::model::Element element_from_python(py::handle element, const char* what) {
    // Subclasses of Element pass too. The check comes first so that a wrong type is reported by
    // `what` instead of as a missing attribute.
    if (!py::isinstance(element, element_class()))
        throw py::type_error(std::string(what) + " must be an Element, not " +
                             py::str(py::type::handle_of(element).attr("__name__")).cast<std::string>());
    return zanth_tessel::model::Element(element.attr("text").cast<std::string>(),
                                        metadata_record(element.attr("metadata")),
                                        element.attr("structure").cast<std::string>());
}

zanth_tessel::Value attribute_settings(py::handle self) {
    zanth_tessel::Value settings = zanth_tessel::Value::object();
    if (!py::hasattr(self, "__dict__")) return settings;
    for (const auto& [key, item] : py::dict(self.attr("__dict__"))) {
        try {
            // The right side is evaluated first, so when to_value throws, no empty entry for the
            // key is left behind. Exceptions other than type_error still reach the caller.
            settings[py::str(key).cast<std::string>()] = to_value(item);
        } catch (const py::type_error&) {
            // A collaborator object, not a setting.
        }
    }
    return settings;
}

void refuse_if_abstract(py::handle self, py::handle base, const std::vector<std::string>& abstract_methods) {
    py::handle type = py::type::handle_of(self);
    std::vector<std::string> missing;
    for (const auto& name : abstract_methods) {
        // Defined by the subclass: the attribute is no longer the base's own function.
        if (type.attr(name.c_str()).ptr() == base.attr(name.c_str()).ptr()) missing.push_back(name);
    }
    if (missing.empty()) return;
    // Sorting makes the message independent of the order the names were passed in: `run` and
    // `close` give "with abstract methods close, run".
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw py::type_error("Can't instantiate abstract class " + py::str(type.attr("__name__")).cast<std::string>() +
                         " with abstract method" + (missing.size() > 1 ? "s " : " ") + list);
}

}  // namespace zt_py
