#pragma once
// Python loaders inside the library: the trampoline of BaseLoader, the adapter that lets any
// Python object with a load() method be a pipeline member, the pipeline's cache as a Python
// object, and a Python loader's identity in a cache key (read from its attribute dictionary).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/core.hpp"
#include "support/errors.hpp"
#include "platform/zanth_datastore/hybrid_cache.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zt_py::loader {

namespace py = pybind11;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
using zanth_tessel::loader::BaseLoader;

// The result of a Python call that may be a coroutine: an awaitable is run to completion in an
// event loop of its own, made on this thread for it and closed after. Needs the GIL.
py::object run_awaitable(py::object result);

// An element record as the model package's Python Element, and back (through their dictionary
// forms). Need the GIL.
py::object element_object(const zanth_tessel::model::Element& element);
zanth_tessel::model::Element element_record(py::handle element);
py::list element_objects(const std::vector<zanth_tessel::model::Element>& elements);
std::vector<zanth_tessel::model::Element> element_records(py::handle elements);

// The keyword options as Python keywords: values as plain objects, host objects as themselves,
// library objects that have a Python face (a RemovedComponents policy) as that object.
py::dict python_kwargs(const Kwargs& kwargs);

// Needs the GIL. `loader.load(source=..., loaded_elements=..., **kwargs)` (inside with_host: an
// exception raised in Python comes out unchanged).
Value call_python_load(py::handle loader, const std::string& source, const Value& loaded_elements,
                       const Kwargs& kwargs);

// type(obj).__name__.
std::string python_class_name(py::handle obj);

// The identifiers of a loader's attributes, {name: identifier text}, in attribute order, read
// from its attribute dictionary (`__dict__`) with one walk; the pipeline writes them sorted.
// Objects are told apart by identity, so a value met twice is written as a reference the second
// time.
Value python_loader_identity(py::handle loader);

// BaseLoader's trampoline: a Python subclass's load() runs where the library calls load().
class PyBaseLoader : public BaseLoader {
public:
    Value load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override;
    Value settings() const override;
};

// Any Python object with a load() method, as a library loader. Holds the object; the GIL is
// taken to call it and to let it go.
class HostLoader : public BaseLoader {
public:
    explicit HostLoader(py::handle loader) : loader_(loader) {}

    Value load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override;
    // A library loader's own settings first (a Python subclass of one keeps them), then the
    // object's attribute dictionary.
    Value settings() const override;

    py::handle object() const { return loader_.get(); }

private:
    HostObject loader_;
};

// A Python object with retrieve(key) and store(key, value, ttl) as the pipeline's cache; either
// may return an awaitable, which is run to completion in an event loop of its own.
class HostResultCache : public zanth_datastore::BaseHybridCache {
public:
    explicit HostResultCache(py::handle cache) : cache_(cache) {}

    std::function<Value()> retrieve(const std::string& key) override;
    std::function<void()> store(const std::string& key, Value value, std::optional<std::int64_t> ttl) override;

    py::handle object() const { return cache_.get(); }

private:
    HostObject cache_;
};

}  // namespace zt_py::loader
