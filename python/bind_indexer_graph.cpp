// The graph indexers: BaseGraphRAGIndexer, the Graphiti, LightRAG and LlamaIndex indexers, the
// knowledge-graph schema validator, and the graph stores and language models they are built with
// (the library's own, or the host's objects adapted).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind_indexer.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "platform/zanth_datastore/graph_data_store/graphiti_graph_rag_data_store.hpp"
#include "platform/zanth_datastore/graph_data_store/light_rag_data_store.hpp"
#include "platform/zanth_datastore/graph_data_store/llama_index_graph_rag_data_store.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/graph/graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/graphiti_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/light_rag_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/llama_index_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"

namespace py = pybind11;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace ds = zanth_datastore;
namespace graph = zanth_tessel::indexer::graph;
using zanth_inference::LMInvoker;

namespace zt_py {
namespace {

// ---- language models ----

// A host's language model: any object with invoke(system_prompt, user_prompt) answering the text
// (or None), called with the GIL taken from whichever thread extracts.
class HostLMInvoker : public LMInvoker {
public:
    // Needs the GIL, because it reads Python attributes. The name is the object's `model_name`
    // turned into a str, else the name of its class: an instance of a class Echo without that
    // attribute is called "Echo".
    explicit HostLMInvoker(const py::object& object)
        // The base's client is never used: every call goes to the host's object.
        : LMInvoker("host", py::str(py::getattr(object, "model_name", py::type::of(object).attr("__name__"))),
                    "http://127.0.0.1", ""),
          object_(object) {}

    // The host's method receives the two prompts as positional arguments, so its parameter names
    // are free. An exception raised by the Python method leaves through with_host rather than
    // being turned into an output here.
    zanth_inference::LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                                     const std::vector<zanth_inference::Attachment>& attachments,
                                     std::stop_token stop) const override {
        // The return type is spelled out because the lambda returns braced lists, from which none
        // could be deduced.
        return with_host([&]() -> zanth_inference::LMOutput {
            py::object answer = object_.get().attr("invoke")(system_prompt, user_prompt);
            // None becomes an output without text, which is not the same as an empty string: a
            // host answering "" takes the last return and yields a text of length zero.
            if (answer.is_none()) return {std::nullopt, "stop"};
            // Checked before the cast because pybind11 also converts bytes to std::string, so a
            // bytes answer would otherwise pass as text.
            if (!py::isinstance<py::str>(answer)) throw zanth_tessel::TypeError("invoke() must return a str or None");
            return {answer.cast<std::string>(), "stop"};
        });
    }

private:
    // Reached through get() inside with_host only, as the calling thread may not hold the GIL when
    // invoke() starts.
    HostObject object_;
};

// Turns what Python passed into the pointer the stores and indexers take; None gives null. It
// inspects Python objects, so callers run it before they release the GIL. Each call on a host
// object makes a new adapter, while a library invoker is shared as it is.
std::shared_ptr<LMInvoker> lm_invoker_from(const py::object& object) {
    if (object.is_none()) return nullptr;
    // Has to come before the test for `invoke`: the bound LMInvoker has a method of that name too,
    // and would otherwise be wrapped as a host object, sending each call back through Python.
    if (py::isinstance<LMInvoker>(object)) return object.cast<std::shared_ptr<LMInvoker>>();
    // Only the presence of the attribute is tested here. One that cannot be called, or that takes
    // other arguments, is noticed at the first invoke().
    if (!py::hasattr(object, "invoke"))
        throw py::type_error("a language model must be an LMInvoker or have invoke(system_prompt, user_prompt)");
    return std::make_shared<HostLMInvoker>(object);
}

void bind_lm_invoker(py::module_& root) {
    py::module_ module = module_at(root, "zanth_inference.lm_invoker");
    // The shared_ptr holder is what lets lm_invoker_from cast a Python instance to a
    // std::shared_ptr, so that a store and the Python variable can own the same invoker.
    py::class_<LMInvoker, std::shared_ptr<LMInvoker>>(module, "LMInvoker",
                                                      "A chat model of an OpenAI-compatible endpoint.")
        .def(py::init<std::string, std::string, std::string, std::string>(), py::arg("provider"),
             py::arg("model_name"), py::arg("base_url"), py::arg("api_key"))
        .def(
            "invoke",
            [](const LMInvoker& self, const std::string& system_prompt, const std::string& user_prompt) {
                // Both prompts are already C++ strings, so nothing inside the released section
                // touches a Python object. The str for the reply is made after it, with the GIL
                // held again.
                auto output = call_released([&] { return self.invoke(system_prompt, user_prompt); });
                // Both branches are converted to py::object because the conditional needs one
                // common type. An empty text comes back as "", and only a missing one as None.
                return output.text ? py::object(py::str(*output.text)) : py::object(py::none());
            },
            py::arg("system_prompt"), py::arg("user_prompt"))
        .def_property_readonly("provider", &LMInvoker::provider)
        .def_property_readonly("model_name", &LMInvoker::model_name);
    module.def(
        "build_lm_invoker",
        [](const std::string& model_id, const std::optional<std::string>& credentials) {
            // None arrives as an empty optional, whereas an empty string is passed on as a given
            // value.
            return zanth_inference::build_lm_invoker(model_id, credentials);
        },
        py::arg("model_id"), py::arg("credentials") = py::none(),
        "The invoker for \"provider/model_name\"; the key is `credentials`, else <PROVIDER>_API_KEY.");
}

// ---- graph stores ----

void bind_graph_stores(py::module_& root) {
    py::module_ module = module_at(root, "zanth_datastore.graph_data_store");
    // Bound without a constructor, so Python cannot create one by calling the class; instances
    // come from the two open functions below. The stores' constructors take this type, whichever
    // database is behind it.
    py::class_<ds::PropertyGraphStore, std::shared_ptr<ds::PropertyGraphStore>>(module, "PropertyGraphStore",
                                                                              "A property graph in SQL tables.");
    module.def(
        "open_sqlite_graph_store",
        [](const PathArg& path, const std::string& name_space, int busy_timeout_ms) {
            // The result is converted to a pointer to the base class, the type registered above.
            // The GIL is released while the file is opened, so other Python threads keep running
            // during a wait; by default busy_timeout_ms is 5000, five seconds.
            return std::shared_ptr<ds::PropertyGraphStore>(
                call_released([&] { return ds::open_sqlite_graph_store(path, name_space, busy_timeout_ms); }));
        },
        py::arg("path"), py::arg("name_space") = "", py::arg("busy_timeout_ms") = 5000,
        "The graph store on a SQLite file (created when missing).");
    module.def(
        "open_postgres_graph_store",
        [](const std::string& conninfo, const std::string& name_space) {
            // As with SQLite, opening runs without the GIL, because connecting to a server can
            // take long, and the result is handed out as the common base type.
            return std::shared_ptr<ds::PropertyGraphStore>(
                call_released([&] { return ds::open_postgres_graph_store(conninfo, name_space); }));
        },
        py::arg("conninfo"), py::arg("name_space") = "",
        "The graph store on a PostgreSQL database (a libpq URL or connection string).");

    py::class_<ds::GraphitiGraphRAGDataStore, std::shared_ptr<ds::GraphitiGraphRAGDataStore>>(
        module, "GraphitiGraphRAGDataStore", "A Graphiti-style graph store working in the namespace index_name.")
        .def(py::init([](std::shared_ptr<ds::PropertyGraphStore> store, std::string index_name,
                         const py::object& lm_invoker, const py::object& em_invoker) {
                 // Both models are converted before the store is constructed, so an unsuitable
                 // object raises its error with no store made. `lm_invoker` has no default here,
                 // but an explicit None is accepted and becomes null.
                 return std::make_shared<ds::GraphitiGraphRAGDataStore>(
                     std::move(store), std::move(index_name), lm_invoker_from(lm_invoker), em_invoker_from(em_invoker));
             }),
             py::arg("store"), py::arg("index_name"), py::arg("lm_invoker"), py::arg("em_invoker") = py::none())
        .def_property_readonly("index_name", &ds::GraphitiGraphRAGDataStore::index_name);

    py::class_<ds::LightRAGDataStore, std::shared_ptr<ds::LightRAGDataStore>>(module, "LightRAGDataStore",
                                                                            "A LightRAG-style graph store.")
        .def(py::init([](std::shared_ptr<ds::PropertyGraphStore> store, const py::object& lm_invoker,
                         const py::object& em_invoker) {
                 // The conversions need the GIL, and this factory keeps it throughout. The
                 // language model must be named by the caller, while a missing embedder becomes
                 // null.
                 return std::make_shared<ds::LightRAGDataStore>(std::move(store), lm_invoker_from(lm_invoker),
                                                                em_invoker_from(em_invoker));
             }),
             py::arg("store"), py::arg("lm_invoker"), py::arg("em_invoker") = py::none());

    py::class_<ds::LlamaIndexGraphRAGDataStore, std::shared_ptr<ds::LlamaIndexGraphRAGDataStore>>(
        module, "LlamaIndexGraphRAGDataStore", "A LlamaIndex-style property-graph store.")
        .def(py::init([](std::shared_ptr<ds::PropertyGraphStore> store, const py::object& lm_invoker,
                         const py::object& em_invoker, bool keep_node_metadata) {
                 // The two conversions stand in the capture list on purpose: captures are
                 // evaluated before call_released is entered, so they still hold the GIL. Moved
                 // into the lambda's body, they would handle Python objects without it.
                 return call_released([&, lm = lm_invoker_from(lm_invoker), em = em_invoker_from(em_invoker)] {
                     return std::make_shared<ds::LlamaIndexGraphRAGDataStore>(std::move(store), lm, em,
                                                                               keep_node_metadata);
                 });
             }),
             py::arg("store"), py::arg("lm_invoker") = py::none(), py::arg("em_invoker") = py::none(),
             py::arg("keep_node_metadata") = false);
}

// ---- indexers ----

std::optional<std::vector<std::string>> names_or_none(const py::object& names) {
    // None and an empty list stay distinct: None gives no value, [] gives a vector with no names.
    // A single str is refused by the cast instead of being split into letters, and a tuple of
    // strings is accepted.
    if (names.is_none()) return std::nullopt;
    return names.cast<std::vector<std::string>>();
}

// Declared ahead because the LlamaIndex constructor below uses it, while its definition stands
// with the schema validator.
void check_shape_lost_in_conversion(py::handle schema);

void bind_indexers(py::module_& root) {
    py::module_ base = module_at(root, "indexer.graph.graph_rag_indexer");
    // pybind11 requires a base to be registered before a class derived from it. So BaseIndexer
    // must be bound before this function runs, and this class before the three indexers below,
    // which inherit resolve_entities() from it.
    py::class_<graph::BaseGraphRAGIndexer, zanth_tessel::indexer::BaseIndexer, std::shared_ptr<graph::BaseGraphRAGIndexer>>(
        base, "BaseGraphRAGIndexer", "The indexer contract plus resolve_entities(), base of the graph indexers.")
        .def("resolve_entities", [](graph::BaseGraphRAGIndexer& self) { call_released([&] { self.resolve_entities(); }); },
             "Resolves the entities in the graph store.");

    py::module_ graphiti = module_at(root, "indexer.graph.graphiti_graph_rag_indexer");
    // The class object gets a name because def_indexer_operations takes it by non-const reference,
    // and more methods are added afterwards.
    py::class_<graph::GraphitiGraphRAGIndexer, graph::BaseGraphRAGIndexer, std::shared_ptr<graph::GraphitiGraphRAGIndexer>>
        graphiti_cls(graphiti, "GraphitiGraphRAGIndexer", "Hands chunks to a Graphiti graph store.");
    graphiti_cls.def(py::init<std::shared_ptr<ds::GraphitiGraphRAGDataStore>>(), py::arg("graph_store"));
    def_indexer_operations<graph::GraphitiGraphRAGIndexer>(graphiti_cls);
    graphiti_cls
        .def(
            "index",
            [](graph::GraphitiGraphRAGIndexer& self, const py::object& elements, const py::kwargs& kwargs) {
                // Arguments are converted to library values while the GIL is held, so the released
                // call below works on C++ data only. The reply is turned back into Python objects
                // after that call has returned.
                Value chunks = to_value(elements);
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.index(chunks, options); }));
            },
            py::arg("elements"), "Indexes under the option file_id, else document_id.")
        .def(
            "delete",
            [](graph::GraphitiGraphRAGIndexer& self, const std::optional<std::string>& file_id,
               const std::optional<std::string>& chunk_id, const std::optional<std::string>& entity_id,
               const py::kwargs& kwargs) {
                Kwargs options = to_kwargs(kwargs);
                // The three ids are passed on as optionals, None being empty, and the choice
                // between them is left to delete_. The first positional argument is file_id, so
                // delete("a") names a file, not a chunk.
                return to_python(call_released([&] { return self.delete_(file_id, chunk_id, entity_id, options); }));
            },
            py::arg("file_id") = py::none(), py::arg("chunk_id") = py::none(), py::arg("entity_id") = py::none(),
            "Deletes by exactly one of file_id and chunk_id.");

    py::module_ light = module_at(root, "indexer.graph.light_rag_graph_rag_indexer");
    py::class_<graph::LightRAGGraphRAGIndexer, graph::BaseGraphRAGIndexer, std::shared_ptr<graph::LightRAGGraphRAGIndexer>>
        light_cls(light, "LightRAGGraphRAGIndexer", "Writes the chunks of one file into a LightRAG graph store.");
    // A factory instead of a plain py::init<...>, so that the indexer's constructor can run with
    // the GIL released.
    light_cls.def(py::init([](std::shared_ptr<ds::LightRAGDataStore> graph_store) {
                      return call_released(
                          [&] { return std::make_shared<graph::LightRAGGraphRAGIndexer>(std::move(graph_store)); });
                  }),
                  py::arg("graph_store"));
    def_indexer_operations<graph::LightRAGGraphRAGIndexer>(light_cls);

    py::module_ llama = module_at(root, "indexer.graph.llama_index_graph_rag_indexer");
    py::class_<graph::LlamaIndexGraphRAGIndexer, graph::BaseGraphRAGIndexer,
               std::shared_ptr<graph::LlamaIndexGraphRAGIndexer>>
        llama_cls(llama, "LlamaIndexGraphRAGIndexer",
                  "Writes chunks into a property graph whose entities and relations a language model extracts.");
    // Works in two stages: the Python arguments are checked and gathered into Options with the GIL
    // held, then the indexer is built with it released. A new Python argument has to be converted
    // in the first stage. An error there leaves no indexer behind.
    llama_cls.def(
        py::init([](std::shared_ptr<ds::LlamaIndexGraphRAGDataStore> graph_store, const py::object& llama_index_llm,
                    const py::object& allowed_entity_types, const py::object& allowed_relation_types,
                    const py::object& kg_validation_schema, bool strict_mode, const py::object& kg_extractors,
                    const py::object& embed_model, const py::object& vector_store, int max_triplets_per_chunk,
                    int num_workers, const py::kwargs& kwargs) {
            graph::LlamaIndexGraphRAGIndexer::Options options;
            options.llama_index_llm = lm_invoker_from(llama_index_llm);
            options.allowed_entity_types = names_or_none(allowed_entity_types);
            options.allowed_relation_types = names_or_none(allowed_relation_types);
            // The check must precede to_value, which erases the difference it looks for. With
            // strict_mode and no kg_extractors, {"A": ("R",)} raises a TypeError because of the
            // tuple; with strict_mode off, the same schema goes straight to the conversion.
            if (!kg_validation_schema.is_none()) {
                // Where the library validates the schema, what plain values cannot carry is
                // checked first.
                if (strict_mode && kg_extractors.is_none()) check_shape_lost_in_conversion(kg_validation_schema);
                options.kg_validation_schema = to_value(kg_validation_schema);
            }
            options.strict_mode = strict_mode;
            // The host's own extractors: only the empty list (no extraction at all) is taken.
            if (!kg_extractors.is_none()) {
                // An empty tuple is refused as well, since the type is tested along with the
                // length.
                if (!py::isinstance<py::list>(kg_extractors) || py::len(kg_extractors) != 0)
                    throw py::type_error("kg_extractors from Python can only be an empty list");
                // Sets the option to an empty list, which differs from leaving it unset, as
                // happens when None is passed.
                options.kg_extractors.emplace();
            }
            options.embed_model = em_invoker_from(embed_model);
            // The parameter is named in the signature so that a given store raises this error;
            // otherwise it would land among the further keyword options.
            if (!vector_store.is_none()) throw py::type_error("vector_store from Python is not supported");
            options.max_triplets_per_chunk = max_triplets_per_chunk;
            options.num_workers = num_workers;
            // Holds the keywords that match no named parameter. They are converted here because
            // the constructor below runs without the GIL.
            Kwargs further = to_kwargs(kwargs);
            return call_released([&] {
                return std::make_shared<graph::LlamaIndexGraphRAGIndexer>(std::move(graph_store), std::move(options),
                                                                          further);
            });
        }),
        py::arg("graph_store"), py::arg("llama_index_llm") = py::none(), py::arg("allowed_entity_types") = py::none(),
        py::arg("allowed_relation_types") = py::none(), py::arg("kg_validation_schema") = py::none(),
        py::arg("strict_mode") = false, py::arg("kg_extractors") = py::none(), py::arg("embed_model") = py::none(),
        py::arg("vector_store") = py::none(), py::arg("max_triplets_per_chunk") = 10, py::arg("num_workers") = 4);
    def_indexer_operations<graph::LlamaIndexGraphRAGIndexer>(llama_cls);
    llama_cls.def_property_readonly("strict_mode", &graph::LlamaIndexGraphRAGIndexer::strict_mode);

    // The graph package offers the LlamaIndex and LightRAG indexers; the others are reached
    // through their modules.
    py::module_ package = module_at(root, "indexer.graph");
    // Comes after the classes are bound, since the names are taken from the modules filled above.
    // A further export has to be added here and in the set_all list.
    export_names(package, llama, {"LlamaIndexGraphRAGIndexer"});
    export_names(package, light, {"LightRAGGraphRAGIndexer"});
    set_all(package, {"LlamaIndexGraphRAGIndexer", "LightRAGGraphRAGIndexer"});
}

// ---- the schema validator ----

std::string short_type_name(py::handle object) { return py::type::of(object).attr("__name__").cast<std::string>(); }

// What plain values cannot carry: a key that is not a str (json-style conversion would make it
// one) and a value of another sequence type (a tuple would arrive as a list). The rest of the
// checks are the library's.
void check_shape_lost_in_conversion(py::handle schema) {
    // Anything else passes without complaint, because the shape of the whole is judged later by
    // the library's own check.
    if (!py::isinstance<py::dict>(schema)) return;
    // The walk stops at the first offending entry, in the dict's insertion order. An empty dict
    // passes, and the items inside each list are not looked at.
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(schema)) {
        // The key is tested before the value because the message below casts it to a string. For
        // example, {"PERSON": ("KNOWS",)} passes this line and then fails with "Relationship
        // values must be lists, got tuple for entity 'PERSON'".
        if (!py::isinstance<py::str>(key)) throw py::type_error("Entity type keys must be strings");
        if (!py::isinstance<py::list>(value))
            throw py::type_error("Relationship values must be lists, got " + short_type_name(value) + " for entity '" +
                                 key.cast<std::string>() + "'");
    }
}

// Reports by exception alone: a schema that passes gives Python None. Unlike the indexer's
// constructor, it checks the shape whatever the mode, and it keeps the GIL throughout.
void validate_schema(const py::object& kg_validation_schema, const py::object& allowed_entity_types,
                     const py::object& allowed_relation_types) {
    // Runs on the Python object itself, before to_value below can turn a tuple into a list or a
    // key into a str.
    check_shape_lost_in_conversion(kg_validation_schema);
    // Anything but a dict fails the library's first check, whatever it holds.
    Value schema = py::isinstance<py::dict>(kg_validation_schema) ? to_value(kg_validation_schema) : Value::array();
    // Converted as plain values, without the cast to a list of strings that names_or_none makes,
    // so an argument of another shape is left for validate_kg_schema to judge.
    Value entities = to_value(allowed_entity_types);
    Value relations = to_value(allowed_relation_types);
    graph::utils::validate_kg_schema(schema, entities, relations);
}

void bind_schema_validator(py::module_& root) {
    py::module_ module = module_at(root, "indexer.graph.utils.schema_validator");
    module.def("validate_kg_schema", &validate_schema, py::arg("kg_validation_schema"),
               py::arg("allowed_entity_types") = py::none(), py::arg("allowed_relation_types") = py::none(),
               "Checks a schema {entity type: [relation types]} for its shape and, where allowed lists are given, "
               "that it uses no other types.");
}

}  // namespace

// The language models and stores are bound before the indexers because pybind11 writes each
// signature's text when the method is defined: a type not yet registered would appear there under
// its C++ name. BaseIndexer has to be bound before this call.
void bind_indexer_graph(py::module_& root) {
    bind_lm_invoker(root);
    bind_graph_stores(root);
    bind_schema_validator(root);
    bind_indexers(root);
}

}  // namespace zt_py
