/*
 * Carries calls and data between the C++ loaders and Python objects. held_loader picks how a
 * Python object joins the library: directly, or wrapped in a HostLoader; either way
 * call_python_load turns the arguments into Python keywords and the result back into a Value. The
 * settings() methods describe a Python loader's attributes as stable text through one
 * IdentityWalk, so equal configurations can give equal text. HostResultCache wraps a Python cache,
 * plain or asynchronous, as deferred functions. Python is entered from library calls through
 * with_host and its variants, since loads run with the GIL released.
 */
#include "bind_loader_host.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "bind_loader.hpp"
#include "core/recursion_guard.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"

namespace zt_py::loader {
namespace {

using zanth_tessel::Regex;
using zanth_tessel::loader::PipelineLoader;
using zanth_tessel::loader::RemovedComponents;

// One walk over a loader's attributes: objects already met (by identity) are written as a
// reference, however they were reached.
class IdentityWalk {
public:
    std::string identifier(py::handle value) {
        RecursionGuard guard(" while making the cache key of a loader's attributes");
        // Nothing is ever removed from the set, so a shared object counts as met even without a
        // cycle: with s = [1], the dict {"a": s, "b": s} gives {a:[1],b:<circular_ref:list>}.
        if (visited_.count(value.ptr())) return "<circular_ref:" + python_class_name(value) + ">";
        const bool is_list = py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value);
        const bool is_dict = py::isinstance<py::dict>(value);
        // Marked before its contents are walked, otherwise a list containing itself would be
        // descended into again and again. Plain numbers and texts are not marked, so a repeated
        // value is written out each time.
        if (is_list || is_dict || py::hasattr(value, "__dict__")) visited_.insert(value.ptr());

        if (value.is_none() || py::isinstance<py::str>(value) || py::isinstance<py::int_>(value) ||
            py::isinstance<py::float_>(value))
            return py::str(value);  // bool is an int; a subclass's own __str__ is used
        // Lists and tuples share one form: [1, "a", None] and (1, "a", None) both give [1,a,None].
        if (is_list) {
            std::string out = "[";
            bool first = true;
            for (py::handle item : value) {
                if (!first) out += ",";
                out += identifier(item);
                first = false;
            }
            return out + "]";
        }
        if (is_dict) {
            // The host's ordering of the keys: mixed kinds raise TypeError, as sorted() does.
            py::list items = py::module_::import("builtins")
                                 .attr("sorted")(value.attr("items")(),
                                                 py::arg("key") = py::module_::import("operator").attr("itemgetter")(0));
            // With the keys sorted, insertion order does not matter: {"b": 1, "a": 2} gives
            // {a:2,b:1}. Keys are written with str() and only the values are walked.
            std::string out = "{";
            bool first = true;
            for (py::handle item : items) {
                if (!first) out += ",";
                py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                out += py::str(pair[0]).cast<std::string>() + ":" + identifier(pair[1]);
                first = false;
            }
            return out + "}";
        }
        std::string attributes = object_attributes(value);
        return python_class_name(value) + (attributes.empty() ? "" : "(" + attributes + ")");
    }

    // An object's public attributes as "name=identifier,...", or its str() when it has none and
    // that text holds no address; an error anywhere here leaves the object as its class name.
    std::string object_attributes(py::handle object) {
        return or_on_python_error([&]() -> std::string {
            if (!py::hasattr(object, "__dict__")) return "";
            py::dict attributes = py::reinterpret_borrow<py::dict>(object.attr("__dict__"));
            std::vector<std::pair<std::string, std::string>> kept;
            for (auto [name, value] : attributes) {
                std::string text = py::str(name);
                // Private names are skipped for nested objects only; python_loader_identity keeps
                // those of the loader itself.
                if (text == "logger" || (!text.empty() && text[0] == '_')) continue;
                kept.emplace_back(std::move(text), identifier(value));
            }
            if (kept.empty()) {
                std::string plain = py::str(object);
                // A default repr such as "<Foo object at 0x7f01>" differs from run to run, so it
                // would make the text unstable; the class name alone is used in its place.
                Regex address(R"(0x[0-9a-fA-F]+|<[^>]{0,100}object[^>]{0,100}>|<[^>]{0,100}at[^>]{0,100}>)");
                return address.search(plain) ? "" : plain;
            }
            // Sorting by name makes the text independent of the order in which attributes were
            // assigned, as in "a=1,b=2".
            std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::string out;
            for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "," : "") + kept[i].first + "=" + kept[i].second;
            return out;
        }, std::string());
    }

private:
    // Borrowed pointers, compared but never dereferenced. An entry means something only while its
    // object is alive, so a walk should not outlast the loader it describes.
    std::unordered_set<PyObject*> visited_;
};

}  // namespace

// A plain result passes straight through, so synchronous and asynchronous caches are handled
// alike. An awaitable runs to its end on a private event loop; asyncio refuses this in a thread
// where another loop is already running.
py::object run_awaitable(py::object result) {
    if (!py::module_::import("inspect").attr("isawaitable")(result).cast<bool>()) return result;
    py::object loop = py::module_::import("asyncio").attr("new_event_loop")();
    try {
        py::object value = loop.attr("run_until_complete")(result);
        loop.attr("close")();
        return value;
    } catch (...) {
        // The loop is closed on failure too, and the original exception goes on to the caller.
        loop.attr("close")();
        throw;
    }
}

// The Python Element is built from a dictionary, so it is a copy: a callable that edits it in
// place changes nothing in C++, and only what it returns is read back by element_record.
py::object element_object(const zanth_tessel::model::Element& element) {
    return py::module_::import("zanth_tessel.model").attr("Element").attr("from_dict")(to_python(element.to_dict()));
}

zanth_tessel::model::Element element_record(py::handle element) {
    return zanth_tessel::model::Element::from_dict(to_value(element.attr("model_dump")()));
}

py::list element_objects(const std::vector<zanth_tessel::model::Element>& elements) {
    py::list out;
    for (const auto& element : elements) out.append(element_object(element));
    return out;
}

// Takes any iterable and keeps its order; a callable that returns None raises TypeError at the
// loop.
std::vector<zanth_tessel::model::Element> element_records(py::handle elements) {
    std::vector<zanth_tessel::model::Element> out;
    for (py::handle element : elements) out.push_back(element_record(element));
    return out;
}

std::string python_class_name(py::handle obj) {
    return py::str(py::type::handle_of(obj).attr("__name__"));
}

py::dict python_kwargs(const Kwargs& kwargs) {
    py::dict out;
    for (const auto& name : kwargs.names()) {
        if (const Value* value = kwargs.find(name)) {
            out[py::str(name)] = to_python(*value);
        } else if (const auto* host = kwargs.object<HostObject>(name)) {
            out[py::str(name)] = py::reinterpret_borrow<py::object>(host->get());
        } else if (const auto* policy = kwargs.object<std::shared_ptr<const RemovedComponents>>(name)) {
            // The const is dropped because the class is registered with a non-const shared_ptr
            // holder. Ownership is shared, so the policy is not copied.
            out[py::str(name)] = py::cast(std::const_pointer_cast<RemovedComponents>(*policy));
        }
        // Other library objects have no Python form: a Python loader does not see them.
    }
    return out;
}

Value call_python_load(py::handle loader, const std::string& source, const Value& loaded_elements,
                       const Kwargs& kwargs) {
    py::dict options = python_kwargs(kwargs);
    // Checked here because the assignments below would silently overwrite the source or the
    // earlier result. PipelineLoader.load has no loaded_elements parameter, so one passed to it
    // becomes an ordinary option and can arrive here.
    for (const char* name : {"source", "loaded_elements"})
        if (options.contains(name))
            throw zanth_tessel::TypeError(std::string("load() got multiple values for keyword argument '") + name + "'");
    // Everything goes by keyword, so a Python load() must use exactly the parameter names source
    // and loaded_elements, and accept each option that is passed.
    py::dict arguments;
    arguments["source"] = source;
    arguments["loaded_elements"] = to_python(loaded_elements);
    for (auto [name, value] : options) arguments[name] = value;
    return to_value(loader.attr("load")(**arguments));
}

Value python_loader_identity(py::handle loader) {
    py::dict attributes = py::reinterpret_borrow<py::dict>(loader.attr("__dict__"));
    // One walk serves all attributes, so an object held by two of them is written in full under
    // the first and as a reference under the second.
    IdentityWalk walk;
    Value out = Value::object();
    for (auto [name, value] : attributes) {
        std::string text = py::str(name);
        if (text == "logger") continue;
        out[text] = walk.identifier(value);
    }
    return out;
}

// --- PyBaseLoader

Value PyBaseLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // Python instances are registered under BaseLoader, with PyBaseLoader only as its alias, so
    // lookups need the pointer as the base type.
    const BaseLoader* self = this;
    return call_reentrant_override(
        self, "load",
        [&](py::function&) { return call_python_load(python_self(self), source, loaded_elements, kwargs); },
        [&]() -> Value { throw zanth_tessel::NotImplementedError(python_type_name(self) + ".load"); });
}

std::string PyBaseLoader::class_name() const {
    return with_host([&] { return python_type_name(static_cast<const BaseLoader*>(this)); });
}

Value PyBaseLoader::settings() const {
    return with_host([&] { return python_loader_identity(python_self(static_cast<const BaseLoader*>(this))); });
}

// --- HostLoader

Value HostLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    return with_host([&] { return call_python_load(loader_.get(), source, loaded_elements, kwargs); });
}

std::string HostLoader::class_name() const {
    return with_host([&] { return python_class_name(loader_.get()); });
}

Value HostLoader::settings() const {
    return with_host([&] {
        Value out = Value::object();
        py::handle loader = loader_.get();
        if (py::isinstance(loader, py::type::of<BaseLoader>())) {
            // A Python subclass of a library loader has C++ settings as well as Python attributes.
            // The C++ ones go in first as stable text, and an attribute of the same name then
            // replaces its entry.
            Value own = loader.cast<const BaseLoader&>().settings();
            if (own.is_object())
                for (auto& [name, value] : own.items()) out[name] = PipelineLoader::stable_value_identifier(value);
        }
        if (py::hasattr(loader, "__dict__")) {
            Value attributes = python_loader_identity(loader);
            for (auto& [name, value] : attributes.items()) out[name] = value;
        }
        return out;
    });
}

// --- HostResultCache

std::function<Value()> HostResultCache::retrieve(const std::string& key) {
    // Nothing is asked of the cache until the returned function is called. It holds a copy of the
    // key but only a plain pointer to this object, which must therefore outlive it.
    return [this, key] {
        return with_host_ordinary([&] { return to_value(run_awaitable(cache_.get().attr("retrieve")(key))); });
    };
}

std::function<void()> HostResultCache::store(const std::string& key, Value value, std::optional<std::int64_t> ttl) {
    // The value is moved into the function, so it stays available after the caller's own is gone.
    // A missing ttl reaches Python as None.
    return [this, key, value = std::move(value), ttl] {
        with_host_ordinary([&] {
            py::object lifetime = ttl ? py::object(py::int_(*ttl)) : py::object(py::none());
            run_awaitable(cache_.get().attr("store")(key, to_python(value), lifetime));
        });
    };
}

// --- held_loader

std::shared_ptr<BaseLoader> held_loader(py::handle loader) {
    py::object object = py::reinterpret_borrow<py::object>(loader);
    if (py::isinstance(object, py::type::of<BaseLoader>())) {
        auto* native = object.cast<BaseLoader*>();
        // A library loader of its own class, or a Python subclass of BaseLoader (its trampoline
        // calls the Python load()), is used directly; a Python subclass of a library loader goes
        // through its Python methods, which may override the library's.
        const bool trampoline = dynamic_cast<PyBaseLoader*>(native) != nullptr;
        // A Python subclass of a library loader still has the library's C++ type, so the Python
        // class registered for that type differs from the object's own. The false argument yields
        // a null handle for an unregistered type instead of throwing.
        py::handle own_type = py::detail::get_type_handle(typeid(*native), false);
        if (trampoline || own_type.is(py::type::handle_of(object)))
            return keeping_host(native, object);
    }
    // Objects that are not BaseLoaders at all also end here; they need only a load() method,
    // looked up when it is called.
    return std::make_shared<HostLoader>(object);
}

}  // namespace zt_py::loader
