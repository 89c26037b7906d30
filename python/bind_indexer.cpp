// The indexer package: BaseIndexer, the vector indexer with its module constants and option
// helpers, the embedding invoker and data-store classes the indexer is built from, and (in
// bind_indexer_graph.cpp) the graph indexers.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind_indexer.hpp"
#include "core/core.hpp"
#include "bindings.hpp"
#include "platform/zanth_datastore/core/base_data_store.hpp"
#include "platform/zanth_datastore/data_store.hpp"
#include "platform/zanth_inference/em_invoker.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/base_indexer.hpp"
#include "zanth_tessel/indexer/vector/utils/vector_db_utils.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace py = pybind11;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace vec = zanth_tessel::indexer::vector;

namespace zt_py {
namespace {

using zanth_tessel::indexer::BaseIndexer;

// ---- the classes the indexer is built from ----

py::list parameter_list(const zanth_inference::ParameterList& parameters) {
    // Entries keep the declared order. The kind is tested for the two variadic forms first and
    // everything else is reported as "ordinary", so a kind added to the enum would show as
    // ordinary until it is given a branch here.
    py::list out;
    for (const auto& p : parameters) {
        py::dict entry;
        entry["name"] = p.name;
        entry["has_default"] = p.has_default;
        entry["kind"] = p.kind == zanth_inference::ParameterKind::var_keyword     ? "var_keyword"
                        : p.kind == zanth_inference::ParameterKind::var_positional ? "var_positional"
                                                                                   : "ordinary";
        out.append(entry);
    }
    return out;
}

// A class value answers `__name__` as a class does. (A type's own `__name__` cannot be replaced,
// so instances get it through attribute lookup's last resort.)
template <class T, class Class>
void def_class_name(Class& cls, std::string T::*name) {
    // The pointer to member is captured by value, which lets one helper serve several class values
    // that share no base. Python calls __getattr__ after normal lookup has failed, so bound
    // properties such as parameters never come through here.
    cls.def("__getattr__", [name](const T& self, const std::string& attribute) -> py::object {
        if (attribute == "__name__") return py::str(self.*name);
        // The failure has to be an AttributeError, since hasattr and getattr with a default depend
        // on it. Asking an EMInvokerClass for nme gives "'EMInvokerClass' object has no attribute
        // 'nme'".
        throw py::attribute_error("'" + std::string(py::str(py::type::of(py::cast(self)).attr("__name__"))) +
                                  "' object has no attribute '" + attribute + "'");
    });
}

// A built embedding invoker: the embedder a store writes with, for a host that queries the store
// with vectors made the same way.
void bind_em_invoker(py::module_& module) {
    py::class_<zanth_inference::BaseEMInvoker, std::shared_ptr<zanth_inference::BaseEMInvoker>>(module, "BaseEMInvoker")
        .def(
            "embed",
            [](zanth_inference::BaseEMInvoker& self, std::vector<std::string> texts) {
                // The texts are C++ strings by now and the Python lists are built after the call
                // returns, so the lambda itself handles no Python object and can run without the
                // GIL. A host's own embedder takes the GIL back inside its embed().
                auto vectors = call_released([&] { return self.embed(texts); });
                py::list out;
                for (const auto& v : vectors) {
                    // Each row is created at its final length and filled by index; a vector of 3
                    // numbers becomes a list of 3 floats.
                    py::list row(v.size());
                    for (std::size_t i = 0; i < v.size(); ++i) row[i] = py::float_(v[i]);
                    out.append(std::move(row));
                }
                return out;
            },
            py::arg("texts"), "One embedding (a list of floats) per text, in input order.")
        .def_property_readonly("model_name", &zanth_inference::BaseEMInvoker::model_name);

    // A class as a value: its name, its constructor's parameter list, and calling it builds one.
    py::class_<zanth_inference::EMInvokerClass> invoker_class(module, "EMInvokerClass");
    def_class_name(invoker_class, &zanth_inference::EMInvokerClass::name);
    invoker_class.def_property_readonly("parameters",
                               [](const zanth_inference::EMInvokerClass& self) { return parameter_list(self.parameters); })
        .def("__call__",
             [](const zanth_inference::EMInvokerClass& self, py::kwargs kwargs) {
                 // Options are turned into C++ values before call_released, because reading the
                 // kwargs dict needs the GIL and the construction that follows should not touch
                 // it.
                 Kwargs options = to_kwargs(kwargs);
                 return call_released([&] { return self.construct(options); });
             })
        .def("__repr__", [](const zanth_inference::EMInvokerClass& self) { return "<class '" + self.name + "'>"; })
        .def("__eq__", [](const zanth_inference::EMInvokerClass& a, const zanth_inference::EMInvokerClass& b) {
            // Identity is the name alone and parameters are not compared; __hash__ uses the same
            // name, so equal class values land on one dict key. The second __eq__ overload is
            // tried when the other operand is no EMInvokerClass, and its NotImplemented lets
            // Python finish the comparison: cls == 3 is False, not an error.
            return a.name == b.name;
        })
        .def("__eq__", [](const zanth_inference::EMInvokerClass&, const py::object&) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def("__hash__", [](const zanth_inference::EMInvokerClass& self) { return py::hash(py::str(self.name)); });
}

void bind_data_store(py::module_& module) {
    // The store is registered without methods: Python can hold one and pass it on, but has no
    // operations on it here. The shared_ptr holder lets Python and C++ own the same store
    // together.
    py::class_<zanth_datastore::BaseDataStore, std::shared_ptr<zanth_datastore::BaseDataStore>>(module, "BaseDataStore");

    py::class_<zanth_datastore::DataStoreClass> store_class(module, "DataStoreClass");
    def_class_name(store_class, &zanth_datastore::DataStoreClass::name);
    // Calling, printing, comparing and hashing follow the pattern of EMInvokerClass, with equality
    // and hash resting on the name; keep the two in step when one changes.
    store_class.def_property_readonly("parameters",
                               [](const zanth_datastore::DataStoreClass& self) { return parameter_list(self.parameters); })
        .def("__call__",
             [](const zanth_datastore::DataStoreClass& self, py::kwargs kwargs) {
                 Kwargs options = to_kwargs(kwargs);
                 return call_released([&] { return self.construct(options); });
             })
        .def("__repr__", [](const zanth_datastore::DataStoreClass& self) { return "<class '" + self.name + "'>"; })
        .def("__eq__", [](const zanth_datastore::DataStoreClass& a, const zanth_datastore::DataStoreClass& b) {
            return a.name == b.name;
        })
        .def("__eq__", [](const zanth_datastore::DataStoreClass&, const py::object&) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def("__hash__", [](const zanth_datastore::DataStoreClass& self) { return py::hash(py::str(self.name)); });
}

template <class Map>
py::dict map_to_python(const Map& map) {
    py::dict out;
    // Every call builds a new dict holding copies of the class values, so editing the result
    // changes neither the C++ map nor a dict returned earlier.
    for (const auto& [name, cls] : map) out[py::str(name)] = py::cast(cls);
    return out;
}

template <class Map, class Class>
std::shared_ptr<const Map> map_from_python(const py::object& object, const char* what) {
    // None becomes a null pointer while an empty dict becomes an empty map, so the receiver can
    // tell "not given" from "given with no entries".
    if (object.is_none()) return nullptr;
    if (!py::isinstance<py::dict>(object)) throw py::type_error(std::string(what) + " must be a dict or None");
    auto map = std::make_shared<Map>();
    // Types are checked before casting so that the error names the argument. Passing {"chroma":
    // str} as data_store_map raises "data_store_map values must be the library's classes, not
    // type". The entries are copied into a map that is const once returned, so later edits to the
    // host's dict have no effect on it.
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(object)) {
        if (!py::isinstance<py::str>(key)) throw py::type_error(std::string(what) + " keys must be str");
        if (!py::isinstance<Class>(value))
            throw py::type_error(std::string(what) + " values must be the library's classes, not " +
                                 std::string(py::str(py::type::of(value).attr("__name__"))));
        (*map)[key.template cast<std::string>()] = value.template cast<Class>();
    }
    return map;
}

py::tuple error_types_to_python(const std::vector<vec::ErrorType>& types) {
    py::tuple out(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) out[i] = py::cast(types[i]);
    return out;
}

// ---- BaseIndexer ----

// A Python subclass of BaseIndexer: its overrides run wherever the library holds a BaseIndexer.
class PyBaseIndexer : public BaseIndexer {
public:
    // The named arguments reach the override by position and the remaining options as keywords, in
    // this method and the ones below. The order must therefore match the signatures bound in
    // bind_base_indexer, while the override is free to choose its parameter names.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override {
        return call_override("index_file_chunks", kwargs, to_python(elements), file_id);
    }
    Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) override {
        return call_override("get_file_chunks", kwargs, file_id, page, size);
    }
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override {
        return call_override("delete_file_chunks", kwargs, file_id);
    }
    Value index_chunks(const Value& elements, const Kwargs& kwargs) override {
        return call_override("index_chunks", kwargs, to_python(elements));
    }
    Value index_chunk(const Value& element, const Kwargs& kwargs) override {
        return call_override("index_chunk", kwargs, to_python(element));
    }
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override {
        return call_override("get_chunk", kwargs, chunk_id, file_id);
    }
    Value update_chunk(const Value& element, const Kwargs& kwargs) override {
        return call_override("update_chunk", kwargs, to_python(element));
    }
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs) override {
        return call_override("update_chunk_metadata", kwargs, chunk_id, file_id, to_python(metadata));
    }
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override {
        return call_override("delete_chunk", kwargs, chunk_id, file_id);
    }
    std::string class_name() const override {
        // The name comes from the Python type of the object, so a host's subclass reports its own
        // name and not that of the trampoline. The cast gives the pointer the type under which the
        // class is registered with pybind11.
        return with_host([&] { return python_type_name(static_cast<const BaseIndexer*>(this)); });
    }

private:
    template <class... Args>
    Value call_override(const char* name, const Kwargs& kwargs, Args&&... args) {
        // The zt_py:: prefix is required: this member has the same name as the free function and
        // would hide it. The options are expanded and the result converted to a Value inside the
        // lambda, so no Python object leaves it. An option named like a parameter already filled
        // by position, such as file_id, makes Python raise a TypeError.
        return zt_py::call_override(static_cast<const BaseIndexer*>(this), name, [&](py::function& override) {
            return to_value(override(std::forward<Args>(args)..., **kwargs_to_python(kwargs)));
        });
    }
};

void bind_base_indexer(py::module_& root) {
    // The methods below take plain py::object arguments, so a super() call with values of whatever
    // type still answers None. The defaults, page 0 and size 20, apply to calls made from Python;
    // C++ callers pass both numbers themselves.
    py::module_ module = module_at(root, "indexer.base_indexer");
    // The base's own operations do nothing and answer None, so an override may call them.
    py::class_<BaseIndexer, PyBaseIndexer, std::shared_ptr<BaseIndexer>>(module, "BaseIndexer",
                                                                       "The abstract base of every indexer.")
        // The base itself cannot be made; a Python subclass can.
        .def(py::init(
            [](const py::args&, const py::kwargs&) -> std::shared_ptr<BaseIndexer> {
                // pybind11 picks between the two factories by the Python type being made:
                // BaseIndexer itself gets this one, a subclass gets the next one, which builds the
                // trampoline. Both accept and ignore all arguments, so a subclass may forward its
                // own to super().__init__(). The list of names is fixed text and has to be updated
                // by hand when an operation is added.
                throw py::type_error(
                    "Can't instantiate abstract class BaseIndexer with abstract methods delete_chunk, "
                    "delete_file_chunks, get_chunk, get_file_chunks, index_chunk, index_chunks, index_file_chunks, "
                    "update_chunk, update_chunk_metadata");
            },
            [](const py::args&, const py::kwargs&) { return std::make_shared<PyBaseIndexer>(); }))
        .def("index_file_chunks", [](BaseIndexer&, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("elements"), py::arg("file_id"))
        .def("get_file_chunks", [](BaseIndexer&, py::object, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20)
        .def("delete_file_chunks", [](BaseIndexer&, py::object, py::kwargs) -> py::object { return py::none(); }, py::arg("file_id"))
        .def("index_chunks", [](BaseIndexer&, py::object, py::kwargs) -> py::object { return py::none(); }, py::arg("elements"))
        .def("index_chunk", [](BaseIndexer&, py::object, py::kwargs) -> py::object { return py::none(); }, py::arg("element"))
        .def("get_chunk", [](BaseIndexer&, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("chunk_id"), py::arg("file_id"))
        .def("update_chunk", [](BaseIndexer&, py::object, py::kwargs) -> py::object { return py::none(); }, py::arg("element"))
        .def("update_chunk_metadata", [](BaseIndexer&, py::object, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"))
        .def("delete_chunk", [](BaseIndexer&, py::object, py::object, py::kwargs) -> py::object { return py::none(); },
             py::arg("chunk_id"), py::arg("file_id"));
}

// ---- VectorDBIndexer ----

void bind_vector_utils(py::module_& root) {
    py::module_ module = module_at(root, "indexer.vector.utils.vector_db_utils");
    // No constructor is bound, so Python obtains a Hashable through dict_to_hashable and cannot
    // make one directly. Equality and hash both come from the C++ type, which lets a frozen option
    // value serve as a dict key, and the printed form shows the thawed value.
    py::class_<vec::utils::Hashable>(module, "Hashable", "The frozen form of an option value.")
        .def("__eq__", [](const vec::utils::Hashable& a, const vec::utils::Hashable& b) { return a == b; })
        .def("__eq__", [](const vec::utils::Hashable&, const py::object&) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def("__hash__", [](const vec::utils::Hashable& self) { return static_cast<py::ssize_t>(self.hash()); })
        .def("__repr__", [](const vec::utils::Hashable& self) {
            return "Hashable(" + std::string(py::repr(to_python(vec::utils::hashable_to_dict(self)))) + ")";
        });

    module.def(
        "create_datastore_instance",
        [](const py::object& vectorizer_kwargs, const py::object& db_config, const zanth_inference::EMInvokerClass& embedding_class,
           const zanth_datastore::DataStoreClass& data_store_class) {
            // Both settings become C++ values first, leaving the lambda free of Python objects
            // while the invoker and the store are being built.
            Value vectorizer = to_value(vectorizer_kwargs);
            Value config = to_value(db_config);
            return call_released([&] {
                return vec::utils::create_datastore_instance(vectorizer, config, embedding_class, data_store_class);
            });
        },
        py::arg("vectorizer_kwargs"), py::arg("db_config"), py::arg("embedding_class"), py::arg("data_store_class"),
        "Builds the embedding invoker and the data store with its vector and fulltext capabilities, giving each "
        "entry point exactly the options it declares.");
    module.def(
        "dict_to_hashable",
        [](const py::object& dict_obj) -> py::object {
            // An already frozen value is returned as the same object, so freezing twice is
            // harmless and dict_to_hashable(h) is h.
            if (py::isinstance<vec::utils::Hashable>(dict_obj)) return py::reinterpret_borrow<py::object>(dict_obj);
            return py::cast(vec::utils::dict_to_hashable(to_value(dict_obj)));
        },
        py::arg("dict_obj"));
    module.def(
        "hashable_to_dict",
        [](const py::object& hashable) -> py::object {
            // Thawing accepts values that were never frozen: they go to a Value and back, so a
            // caller need not check which kind it has.
            if (py::isinstance<vec::utils::Hashable>(hashable))
                return to_python(vec::utils::hashable_to_dict(hashable.cast<const vec::utils::Hashable&>()));
            return to_python(to_value(hashable));
        },
        py::arg("hashable"));

    py::module_ package = module_at(root, "indexer.vector.utils");
    export_names(package, module, {"create_datastore_instance", "dict_to_hashable", "hashable_to_dict"});
    set_all(package, {"create_datastore_instance", "dict_to_hashable", "hashable_to_dict"});
}

void bind_vector_db_indexer(py::module_& root) {
    py::module_ module = module_at(root, "indexer.vector.vector_db_indexer");
    // These attributes are copies made while binding. Assigning to them in Python alters neither
    // the C++ constants nor the constructor's default cache_size, which is read from the C++
    // constant.
    module.attr("DEFAULT_BATCH_SIZE") = vec::DEFAULT_BATCH_SIZE;
    module.attr("DEFAULT_MAX_RETRIES") = vec::DEFAULT_MAX_RETRIES;
    module.attr("DEFAULT_CACHE_SIZE") = vec::DEFAULT_CACHE_SIZE;
    // Casting the map entries needs DataStoreClass and EMInvokerClass to be registered already,
    // which is why bind_store_classes runs earlier. Changing these dicts does not change the
    // defaults in C++; a host passes its own map to the constructor instead.
    module.attr("DEFAULT_DATA_STORE_MAP") = map_to_python(*vec::default_data_store_map());
    module.attr("DEFAULT_EM_INVOKER_MAP") = map_to_python(*vec::default_em_invoker_map());

    // ErrorType must be registered before the tuple and the named attributes below are made, since
    // each of them casts a value of this type.
    py::class_<vec::ErrorType> error_type(module, "ErrorType", "A kind of failure a write batch is tried again after.");
    def_class_name(error_type, &vec::ErrorType::name);
    error_type.def("__repr__", [](const vec::ErrorType& self) { return "<class '" + self.name + "'>"; });
    const auto& retryable = vec::default_retryable_exceptions();
    module.attr("DEFAULT_RETRYABLE_EXCEPTIONS") = error_types_to_python(retryable);
    // Each error type is also set under its own name, so a host can pick some of them for
    // retryable_exceptions. They are values describing a failure and not Python exception classes,
    // so they cannot stand in an except clause.
    for (const auto& type : retryable) module.attr(type.name.c_str()) = py::cast(type);
    module.attr("METADATA_CHUNK_ID_KEY") = vec::METADATA_CHUNK_ID_KEY;
    module.attr("METADATA_FILE_ID_KEY") = vec::METADATA_FILE_ID_KEY;
    module.attr("CHUNK_IDENTITY_METADATA_KEYS") =
        py::make_tuple(vec::CHUNK_IDENTITY_METADATA_KEYS[0], vec::CHUNK_IDENTITY_METADATA_KEYS[1]);

    // Naming BaseIndexer as the base makes isinstance hold and lets the object pass wherever a
    // BaseIndexer is taken; the base must be registered first and use the same shared_ptr holder.
    // No trampoline is given, so a virtual call from C++ runs the C++ method even when a Python
    // subclass redefines it.
    py::class_<vec::VectorDBIndexer, BaseIndexer, std::shared_ptr<vec::VectorDBIndexer>> cls(
        module, "VectorDBIndexer",
        "Index elements into a vector datastore capability.\n\n"
        "Its operations read the keyword options vectorizer_kwargs (the embedding model: {\"model\": \"provider/name\", "
        "...}), db_engine (\"chroma\", \"elasticsearch\", \"opensearch\"), db_config (the store's settings) and "
        "show_progress (the batch progress bar).");
    cls
        .def(py::init([](const py::object& data_store_map, const py::object& em_invoker_map, long cache_size,
                         const py::object& retryable_exceptions) {
                 auto stores = map_from_python<vec::DataStoreMap, zanth_datastore::DataStoreClass>(data_store_map,
                                                                                                  "data_store_map");
                 auto invokers = map_from_python<vec::EMInvokerMap, zanth_inference::EMInvokerClass>(em_invoker_map,
                                                                                                    "em_invoker_map");
                 std::vector<vec::ErrorType> errors;
                 // None and an empty iterable both leave the vector empty, so the constructor sees
                 // no difference between them, unlike the maps above, where None is a null
                 // pointer.
                 if (!retryable_exceptions.is_none())
                     for (auto item : retryable_exceptions) {
                         // Python's own TimeoutError class, for example, is refused here with a
                         // TypeError, because the C++ side works with ErrorType values.
                         if (!py::isinstance<vec::ErrorType>(item))
                             throw py::type_error("retryable_exceptions must hold the module's error types");
                         errors.push_back(item.cast<vec::ErrorType>());
                     }
                 return std::make_shared<vec::VectorDBIndexer>(std::move(stores), std::move(invokers), cache_size,
                                                               std::move(errors));
             }),
             py::arg("data_store_map") = py::none(), py::arg("em_invoker_map") = py::none(),
             py::arg("cache_size") = vec::DEFAULT_CACHE_SIZE, py::arg("retryable_exceptions") = py::none())
        .def_property_readonly("data_store_map",
                               [](const vec::VectorDBIndexer& self) { return map_to_python(self.data_store_map()); })
        .def_property_readonly("em_invoker_map",
                               [](const vec::VectorDBIndexer& self) { return map_to_python(self.em_invoker_map()); })
        .def_property_readonly("retryable_exceptions", [](const vec::VectorDBIndexer& self) {
            // The tuple is built anew on each read, like the dicts of the two map properties, so
            // none of them gives a way to alter a live indexer.
            return error_types_to_python(self.retryable_exceptions());
        });
    def_indexer_operations<vec::VectorDBIndexer>(cls);

    py::module_ package = module_at(root, "indexer.vector");
    export_names(package, module, {"VectorDBIndexer"});
    set_all(package, {"VectorDBIndexer"});
}

// The classes of the embedding and data-store libraries the indexer builds its stores from,
// under their own modules and, as the indexer's module imports them, beside the indexer.
void bind_store_classes(py::module_& root) {
    py::module_ invokers = module_at(root, "zanth_inference.em_invoker");
    // The types are registered before the assignments below, as each assignment casts a class
    // value to Python and would fail for an unregistered type.
    bind_em_invoker(invokers);
    using namespace zanth_inference;
    // What is stored is a value, not a Python type: calling it with keyword options builds an
    // invoker, but isinstance cannot take it as its second argument. Test against BaseEMInvoker
    // instead.
    invokers.attr("AzureOpenAIEMInvoker") = em_invoker_class<AzureOpenAIEMInvoker>();
    invokers.attr("BedrockEMInvoker") = em_invoker_class<BedrockEMInvoker>();
    invokers.attr("GoogleEMInvoker") = em_invoker_class<GoogleEMInvoker>();
    invokers.attr("OpenAIEMInvoker") = em_invoker_class<OpenAIEMInvoker>();
    invokers.attr("VoyageEMInvoker") = em_invoker_class<VoyageEMInvoker>();
    // The deterministic embedder of the demo: no network, equal texts give equal vectors.
    invokers.attr("LocalEMInvoker") = em_invoker_class<LocalEMInvoker>();

    py::module_ stores = module_at(root, "zanth_datastore.data_store");
    // The same order holds for the stores: types first, then the class values.
    bind_data_store(stores);
    namespace ds = zanth_datastore;
    stores.attr("ChromaDataStore") = ds::data_store_class<ds::ChromaDataStore>();
    stores.attr("ElasticsearchDataStore") = ds::data_store_class<ds::ElasticsearchDataStore>();
    stores.attr("OpenSearchDataStore") = ds::data_store_class<ds::OpenSearchDataStore>();
}

// A host's embedder: its embed() called with the GIL taken, from whichever thread embeds.
class HostEMInvoker : public zanth_inference::BaseEMInvoker {
public:
    // The model name is read once, here, and turned to text with str(); a host object without
    // model_name is known by the name of its type. Later changes to the attribute are not seen.
    // Reading attributes needs the GIL, so the constructor must be called with it held.
    explicit HostEMInvoker(const py::object& object)
        : object_(object),
          model_name_(py::str(py::getattr(object, "model_name", py::type::of(object).attr("__name__")))) {}

    std::vector<zanth_inference::Embedding> embed(const std::vector<std::string>& texts) override {
        auto out = with_host([&] {
            // The host gets one positional argument, a list of str, and its answer is converted
            // before with_host returns, so only C++ vectors leave the block.
            py::object vectors = object_.get().attr("embed")(py::cast(texts));
            try {
                return vectors.cast<std::vector<zanth_inference::Embedding>>();
            } catch (const py::cast_error&) {
                // The cast error is replaced by the library's own TypeError so that callers in C++
                // see its kind of error with a message naming embed(). Exceptions raised by the
                // host's embed() itself are not caught here.
                throw zanth_tessel::TypeError("embed() must return a list of float lists");
            }
        });
        // Vectors are matched to texts by position, so a missing or extra one would shift the
        // pairing unnoticed. Two vectors for three texts raise "embed() gave 2 vectors for 3
        // texts". An empty list of texts must be answered with an empty list.
        if (out.size() != texts.size())
            throw zanth_tessel::ValueError("embed() gave " + std::to_string(out.size()) + " vectors for " +
                                           std::to_string(texts.size()) + " texts");
        return out;
    }
    // The reference points into this object and is valid for as long as the invoker lives.
    const std::string& model_name() const override { return model_name_; }

private:
    HostObject object_;
    std::string model_name_;
};

}  // namespace

// The tests run from most to least specific. None gives a null pointer; one of the library's
// invokers is shared as it is, without a wrapper, so its embed() is called directly from C++;
// another object is wrapped if it has an embed attribute.
std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker_from(const py::object& object) {
    if (object.is_none()) return nullptr;
    if (py::isinstance<zanth_inference::BaseEMInvoker>(object))
        return object.cast<std::shared_ptr<zanth_inference::BaseEMInvoker>>();
    // Checking now reports an unsuitable object where it is handed over and not at the first
    // embedding. Only the presence of the attribute is tested; what embed() returns is checked on
    // each call.
    if (!py::hasattr(object, "embed"))
        throw py::type_error("an embedding model must be one of the library's invokers or have embed(texts)");
    return std::make_shared<HostEMInvoker>(object);
}

void bind_indexer(py::module_& root) {
    // The order matters: the store classes come first because the indexer's default maps cast
    // them, and BaseIndexer comes before VectorDBIndexer, which names it as its base.
    bind_store_classes(root);
    bind_base_indexer(root);
    py::module_ package = module_at(root, "indexer");
    export_names(package, module_at(root, "indexer.base_indexer"), {"BaseIndexer"});
    set_all(package, {"BaseIndexer"});

    bind_vector_utils(root);
    bind_vector_db_indexer(root);
    // This asks for the module that bind_vector_db_indexer has just filled, so module_at has to
    // give back the existing module and not a fresh one.
    py::module_ indexer_module = module_at(root, "indexer.vector.vector_db_indexer");
    // The attributes are the same objects as in the library's module, so comparing or calling them
    // works alike from both places. LocalEMInvoker is not in the list and is reached through
    // zanth_inference.em_invoker, or through the default map if that holds it.
    for (const char* name : {"AzureOpenAIEMInvoker", "BedrockEMInvoker", "GoogleEMInvoker", "OpenAIEMInvoker",
                             "VoyageEMInvoker"})
        indexer_module.attr(name) = module_at(root, "zanth_inference.em_invoker").attr(name);
    for (const char* name : {"ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore"})
        indexer_module.attr(name) = module_at(root, "zanth_datastore.data_store").attr(name);

    // The graph indexers are bound last, when the base class, the invokers and the stores are all
    // registered.
    bind_indexer_graph(root);
}

}  // namespace zt_py
