/*
 * Builds text nodes from a file's chunks and inserts them into a property graph index, whose
 * extractors are chosen once, at construction. The constructor settles strict or dynamic mode,
 * picks the models, builds the index over the store and records the settings. Indexing then goes
 * from parsed elements through _create_text_nodes to _insert_nodes, while deletion bypasses the
 * index and calls the store directly. Both use the file id as the key, so the id given when
 * indexing is the one to delete by. Construction errors reach the caller, whereas indexing and
 * deletion answer failures as responses, cancellation excepted.
 */
#include "zanth_tessel/indexer/graph/llama_index_graph_rag_indexer.hpp"

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_datastore/graph_data_store/implicit_path_extractor.hpp"
#include "platform/zanth_datastore/graph_data_store/llm_path_extractor.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::indexer::graph {

namespace ds = zanth_datastore;

namespace {

// The logger is created on first use and then shared; initialisation of a function-local static is
// thread-safe.
const std::shared_ptr<zanth_tessel::logging::Logger>& logger() {
    static const auto instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.indexer.graph.llama_index_graph_rag_indexer");
    return instance;
}

using Names = std::optional<std::vector<std::string>>;

bool given(const Names& names) { return names && !names->empty(); }

// Neither null nor an empty list, mapping or text.
bool given(const Value& v) {
    if (v.is_null()) return false;
    if (v.is_array() || v.is_object()) return !v.empty();
    if (v.is_string()) return !v.get<std::string>().empty();
    // Numbers and booleans count as given, even 0 and false. A schema of the wrong kind therefore
    // keeps strict mode on and is refused by the validator instead of being ignored.
    return true;
}

// Keeps absent and empty apart: no list becomes null, which the validator reads as no restriction,
// while an empty list stays an empty array, which permits no name at all.
Value as_value(const Names& names) {
    if (!names) return nullptr;
    Value out = Value::array();
    for (const auto& n : *names) out.push_back(n);
    return out;
}

// Folds an empty list into an absent one, so the schema extractor sees a single form of "no list".
Names given_or_none(const Names& names) { return given(names) ? names : Names(); }

[[noreturn]] void given_twice(const std::string& function, const std::string& keyword) {
    throw TypeError(function + "() got multiple values for keyword argument '" + keyword + "'");
}

}  // namespace

LlamaIndexGraphRAGIndexer::LlamaIndexGraphRAGIndexer(std::shared_ptr<ds::LlamaIndexGraphRAGDataStore> graph_store,
                                                     Options options, const Kwargs& kwargs) {
    if (!graph_store) throw ValueError("LlamaIndexGraphRAGIndexer needs a graph store");
    bool strict = options.strict_mode;
    // Relation types alone do not sustain strict mode: with strict_mode true and only
    // allowed_relation_types set, the indexer warns and continues in dynamic mode.
    if (strict && !given(options.allowed_entity_types) && !given(options.kg_validation_schema)) {
        logger()->warning(
            "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to "
            "non-strict mode.");
        strict = false;
    }
    if (options.llama_index_llm)
        logger()->warning(graph_store->llm()
                              ? "llama_index_llm parameter is deprecated. graph_store.llm takes precedence."
                              : "llama_index_llm parameter is deprecated. Please instantiate the LLM via "
                                "LlamaIndexGraphRAGDataStore instead (e.g., LlamaIndexGraphRAGDataStore(lm_invoker=...)).");
    if (options.embed_model)
        logger()->warning(graph_store->embed_model()
                              ? "embed_model parameter is deprecated. graph_store.embed_model takes precedence."
                              : "embed_model parameter is deprecated. Please instantiate the embedding model via "
                                "LlamaIndexGraphRAGDataStore instead (e.g., LlamaIndexGraphRAGDataStore(em_invoker=...)).");
    // The store's model wins over the deprecated option, and each model is chosen separately, so
    // the language model may come from the store and the embedding model from the options. Either
    // may remain null.
    const auto llm = graph_store->llm() ? graph_store->llm() : options.llama_index_llm;
    const auto embed_model = graph_store->embed_model() ? graph_store->embed_model() : options.embed_model;
    // Extractors from the host bypass _build_kg_extractors, so the schema is not validated in that
    // case. The test is for presence, not content: an empty list means no extractors, not the
    // default ones.
    auto extractors = options.kg_extractors
                          ? *options.kg_extractors
                          : _build_kg_extractors(llm, options.allowed_entity_types, options.allowed_relation_types,
                                                 options.kg_validation_schema, strict, options.max_triplets_per_chunk,
                                                 options.num_workers);
    index_ = ds::PropertyGraphIndex::from_existing(graph_store, llm, std::move(extractors), embed_model,
                                                   embed_model != nullptr, options.vector_store, kwargs);
    // Moved only here because the statements above still read graph_store.
    graph_store_ = std::move(graph_store);
    strict_mode_ = strict;
    // strict_mode is recorded as it stands after the fallback, while the type lists and schema are
    // recorded as passed in. Host extractors appear only as a flag.
    settings_ = {{"allowed_entity_types", as_value(options.allowed_entity_types)},
                 {"allowed_relation_types", as_value(options.allowed_relation_types)},
                 {"kg_validation_schema", options.kg_validation_schema},
                 {"strict_mode", strict},
                 {"host_kg_extractors", options.kg_extractors.has_value()},
                 {"max_triplets_per_chunk", options.max_triplets_per_chunk},
                 {"num_workers", options.num_workers},
                 {"from_existing", kwargs.values()}};
}

// Yields two extractors: the implicit one first, then one driven by the language model, bound to
// the schema in strict mode or dynamic otherwise.
ds::PropertyGraphIndex::Extractors LlamaIndexGraphRAGIndexer::_build_kg_extractors(
    const std::shared_ptr<zanth_inference::LMInvoker>& llama_index_llm, const Names& allowed_entity_types,
    const Names& allowed_relation_types, const Value& kg_validation_schema, bool strict_mode,
    int max_triplets_per_chunk, int num_workers) {
    ds::PropertyGraphIndex::Extractors out;
    out.push_back(std::make_shared<ds::ImplicitPathExtractor>());
    if (strict_mode && (given(allowed_entity_types) || given(kg_validation_schema))) {
        // The test is for null, not for given(): an empty mapping next to a list of entity types
        // still goes to the validator, which rejects it, so construction fails.
        if (!kg_validation_schema.is_null())
            utils::validate_kg_schema(kg_validation_schema, as_value(allowed_entity_types),
                                      as_value(allowed_relation_types));
        // num_workers precedes max_triplets_per_chunk here, but follows it in the dynamic
        // extractor's call. Both are ints, so a swap would compile unnoticed.
        out.push_back(std::make_shared<ds::SchemaLLMPathExtractor>(
            llama_index_llm, given_or_none(allowed_entity_types), given_or_none(allowed_relation_types),
            kg_validation_schema, true, num_workers, max_triplets_per_chunk));
    } else {
        // The validation schema has no part in dynamic mode: it is neither checked nor passed on.
        out.push_back(std::make_shared<ds::DynamicLLMPathExtractor>(llama_index_llm, max_triplets_per_chunk, num_workers,
                                                                    allowed_entity_types, allowed_relation_types));
    }
    return out;
}

std::vector<ds::TextNode> LlamaIndexGraphRAGIndexer::_create_text_nodes(const std::vector<model::Element>& elements,
                                                                       bool include_metadata,
                                                                       const std::optional<std::string>& document_id,
                                                                       const std::optional<std::string>& chunk_id) const {
    // Every node carries the file's id, so deletion by file reaches all it wrote.
    if (!document_id || document_id->empty()) throw ValueError("file_id must be a non-empty string");
    // An empty chunk_id counts as absent, so the nodes get random ids.
    const bool fixed_id = chunk_id && !chunk_id->empty();
    // One id for several nodes would make them indistinguishable, so a fixed id allows at most one
    // element.
    if (fixed_id && elements.size() > 1)
        throw ValueError("the chunk_id option names one chunk, but " + std::to_string(elements.size()) +
                         " chunks were given");
    const bool with_metadata = include_metadata && graph_store_->keeps_node_metadata();
    std::vector<ds::TextNode> nodes;
    nodes.reserve(elements.size());
    for (const auto& element : elements) {
        ds::TextNode node;
        // A chunk_id in the element's own metadata does not become the node id. Without the
        // option, indexing the same chunk twice yields two different ids.
        node.id_ = fixed_id ? *chunk_id : digest::uuid4();
        node.text = element.text;
        node.metadata_mode = ds::MetadataMode::EMBED;
        if (with_metadata) {
            node.metadata["structure"] = element.structure;
            node.metadata["document_id"] = *document_id;
            const Value fields = element.metadata.to_dict();
            // Lists and mappings are dropped and scalars, null included, are kept. For file "f1",
            // the fields page 3, tags ["a"] and document_id "x" leave page 3 and, after the final
            // assignment, document_id "f1". A field named structure replaces the value set above.
            for (const auto& [key, value] : fields.items())
                if (!value.is_array() && !value.is_object()) node.metadata[key] = value;
        }
        node.metadata["document_id"] = *document_id;  // last: a chunk's own document_id does not win
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void LlamaIndexGraphRAGIndexer::_insert_nodes(std::vector<ds::TextNode> nodes,
                                              const std::optional<std::string>& file_id) const {
    try {
        index_->insert_nodes(std::move(nodes), file_id);
    } catch (const std::exception& e) {
        logger()->error(std::string("Failed to insert nodes: ") + e.what());
        // The bare rethrow keeps the exception's type, so index_file_chunks can still tell
        // cancellation from other failures.
        throw;
    }
}

// Options are checked and all nodes built before the insert, so a bad option or chunk leaves the
// store unchanged. An empty list is not a shortcut: it still reaches the insert, with no nodes,
// and answers a count of 0.
Value LlamaIndexGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id,
                                                   const Kwargs& kwargs) {
    try {
        const auto records = model::Element::from_list_dict(elements);
        if (kwargs.contains("document_id")) given_twice("LlamaIndexGraphRAGIndexer._create_text_nodes", "document_id");
        bool include_metadata = true;
        // A null option counts as not given and leaves the default of true. Other values are not
        // converted: 0 or "false" is a TypeError.
        if (const Value* v = kwargs.find("include_metadata"); v && !v->is_null()) {
            if (!v->is_boolean()) throw TypeError("include_metadata must be a boolean");
            include_metadata = v->get<bool>();
        }
        std::optional<std::string> chunk_id;
        if (const Value* v = kwargs.find("chunk_id"); v && !v->is_null()) {
            if (!v->is_string()) throw TypeError("chunk_id must be a string");
            chunk_id = v->get<std::string>();
        }
        // The file's earlier nodes go in the same transaction as the new ones are written.
        _insert_nodes(_create_text_nodes(records, include_metadata, file_id, chunk_id), file_id);
        // Does nothing in this class, but it is virtual, so an override in a subclass would run
        // once the nodes are stored.
        resolve_entities();
        return response(true, "", static_cast<long long>(records.size()));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what(), 0);
    }
}

Value LlamaIndexGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    try {
        if (kwargs.contains("document_id"))
            given_twice("LlamaIndexGraphRAGDataStore.delete_by_document_id", "document_id");
        // Checked before the scope below is created. The exception is thrown inside the try, so
        // the caller gets a failed response.
        if (zanth_tessel::utils::event_loop_running())
            throw RuntimeError("delete_file_chunks() cannot start an event loop while one runs in this thread");
        // Lives to the end of the try block and so spans the store's deletion; it is also
        // destroyed when that call throws.
        zanth_tessel::utils::EventLoopScope loop;
        graph_store_->delete_by_document_id(file_id, kwargs);
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

// A copy of the values recorded at construction; later calls do not alter them.
Value LlamaIndexGraphRAGIndexer::settings() const { return settings_; }

Value LlamaIndexGraphRAGIndexer::get_file_chunks(const std::string&, int, int, const Kwargs&) {
    not_implemented("get_file_chunks");
}
Value LlamaIndexGraphRAGIndexer::index_chunks(const Value&, const Kwargs&) { not_implemented("index_chunks"); }
Value LlamaIndexGraphRAGIndexer::index_chunk(const Value&, const Kwargs&) { not_implemented("index_chunk"); }
Value LlamaIndexGraphRAGIndexer::get_chunk(const std::string&, const std::string&, const Kwargs&) {
    not_implemented("get_chunk");
}
Value LlamaIndexGraphRAGIndexer::update_chunk(const Value&, const Kwargs&) { not_implemented("update_chunk"); }
Value LlamaIndexGraphRAGIndexer::update_chunk_metadata(const std::string&, const std::string&, const Value&,
                                                       const Kwargs&) {
    not_implemented("update_chunk_metadata");
}
// A single chunk cannot be removed through this class; deletion works by whole file.
Value LlamaIndexGraphRAGIndexer::delete_chunk(const std::string&, const std::string&, const Kwargs&) {
    not_implemented("delete_chunk");
}

}  // namespace zanth_tessel::indexer::graph
