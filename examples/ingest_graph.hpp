#pragma once
// The --graph step of examples/ingest: writes the chunks into a property-graph store through the
// LightRAG-style indexer, or the LlamaIndex-style one (--graph-indexer llamaindex, chunk metadata
// kept on the nodes). TARGET is "sqlite:FILE" (created when missing) or a PostgreSQL URL
// (postgresql://USER@HOST:PORT/DB). Entities and relations
// come from the chat model at --lm URL (an OpenAI-compatible endpoint such as
// http://127.0.0.1:8080/v1; the model name from INGEST_LM_MODEL, default "gpt-4o-mini", the key
// from OPENAI_API_KEY, default none); entity embeddings from the local deterministic embedder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/url.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/indexer/graph.hpp"

namespace ingest {

inline bool is_postgres_target(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

// ValueError for a target of another kind.
inline std::string graph_sqlite_path(const std::string& target) {
    if (is_postgres_target(target)) return "";
    if (target.rfind("sqlite:", 0) != 0 || target.size() == 7)
        throw zanth_tessel::ValueError("--graph: expected sqlite:FILE or a postgresql:// URL, got '" +
                                       zanth_tessel::net::redact_url(target) + "'");
    return target.substr(7);
}

inline bool is_graph_indexer(const std::string& name) { return name == "lightrag" || name == "llamaindex"; }

// The store of a --graph target.
inline std::shared_ptr<zanth_datastore::PropertyGraphStore> open_graph_store(const std::string& target) {
    namespace ds = zanth_datastore;
    return is_postgres_target(target) ? ds::open_postgres_graph_store(target)
                                      : ds::open_sqlite_graph_store(graph_sqlite_path(target));
}

inline void print_graph_counts(zanth_datastore::PropertyGraphStore& store, const std::string& target) {
    const auto counts = store.counts();
    std::fprintf(stderr, "graph: %zu chunks, %zu entities, %zu relations in %s\n", counts.chunks, counts.entities,
                 counts.relations, zanth_tessel::net::redact_url(target).c_str());
}

// Deletes the chunks of `file_id` (and what only they support) through `indexer`.
inline void delete_graph_file(zanth_tessel::indexer::BaseIndexer& indexer, const std::string& file_id) {
    zanth_tessel::Value reply = indexer.delete_file_chunks(file_id);
    if (!reply.value("success", false))
        throw zanth_tessel::RuntimeError("--graph: deleting failed: " + reply.value("error_message", std::string()));
    std::fprintf(stderr, "deleted the chunks of file_id '%s' from the graph\n", file_id.c_str());
}

// Indexes `chunks` as the chunks of `file_id`; prints the graph's size to standard error. With
// `replace` the file's earlier chunks are deleted first; with `delete_only` nothing is indexed
// (and `chunks` and `lm_url` are not used). RuntimeError with the indexer's message on failure.
inline void index_into_graph(const zanth_tessel::Value& chunks, const std::string& file_id, const std::string& target,
                             const std::string& lm_url, const std::string& indexer_name = "lightrag",
                             bool replace = false, bool delete_only = false) {
    namespace ds = zanth_datastore;
    const char* model = std::getenv("INGEST_LM_MODEL");
    const char* key = std::getenv("OPENAI_API_KEY");
    // Deleting asks no model: without --lm the invoker points at the discard port and is never called.
    auto lm = std::make_shared<zanth_inference::LMInvoker>("openai", model && *model ? model : "gpt-4o-mini",
                                                           lm_url.empty() ? "http://127.0.0.1:9/v1" : lm_url,
                                                           key && *key ? key : "none");
    auto embedder = std::make_shared<zanth_inference::LocalEMInvoker>(zanth_tessel::Kwargs{});
    auto store = open_graph_store(target);
    std::unique_ptr<zanth_tessel::indexer::BaseIndexer> indexer;
    if (indexer_name == "llamaindex") {
        indexer = std::make_unique<zanth_tessel::indexer::graph::LlamaIndexGraphRAGIndexer>(
            std::make_shared<ds::LlamaIndexGraphRAGDataStore>(store, lm, embedder, true));
    } else {
        indexer = std::make_unique<zanth_tessel::indexer::graph::LightRAGGraphRAGIndexer>(
            std::make_shared<ds::LightRAGDataStore>(store, lm, embedder));
    }
    if (replace || delete_only) delete_graph_file(*indexer, file_id);
    if (!delete_only) {
        zanth_tessel::Value reply = indexer->index_file_chunks(chunks, file_id);
        if (!reply.value("success", false))
            throw zanth_tessel::RuntimeError("--graph: " + reply.value("error_message", std::string()));
    }
    print_graph_counts(*store, target);
}

inline void delete_from_graph(const std::string& file_id, const std::string& target, const std::string& indexer_name) {
    index_into_graph(zanth_tessel::Value::array(), file_id, target, "", indexer_name, false, true);
}

}  // namespace ingest
