#pragma once
// The --graph step of examples/ingest: writes the chunks into a property-graph store through the
// LightRAG-style indexer, or the LlamaIndex-style one (--graph-indexer llamaindex, chunk metadata
// kept on the nodes). TARGET is "sqlite:FILE" (created when missing) or a PostgreSQL URL
// (postgresql://USER@HOST:PORT/DB). Entities and relations
// come from the chat model at --lm URL (an OpenAI-compatible endpoint such as
// http://127.0.0.1:8080/v1; the model name from INGEST_LM_MODEL, default "gpt-4o-mini", the key
// from OPENAI_API_KEY, default none); entity embeddings from the local deterministic embedder.
#include <cstdlib>
#include <memory>
#include <string>

#include "ingest_index.hpp"
#include "ingest_log.hpp"
#include "net/url.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/environment.hpp"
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
    print_line("ingest: info: graph: " + count_of(counts.chunks, "chunk") + ", " + count_of(counts.entities, "entity", "entities") + ", " +
               count_of(counts.relations, "relation") + " in " + zanth_tessel::net::redact_url(target));
}

// The graph of --graph with its indexer, opened once for every file of a run.
class GraphTarget {
public:
    // `lm_url` may be empty when only deleting: the invoker then points at the discard port and is
    // never called.
    GraphTarget(const std::string& target, const std::string& lm_url, const std::string& indexer_name)
        : target_(target), store_(open_graph_store(target)) {
        namespace ds = zanth_datastore;
        std::string model = zanth_tessel::environment_variable("INGEST_LM_MODEL").value_or("");
        std::string key = zanth_tessel::environment_variable("OPENAI_API_KEY").value_or("");
        auto lm = std::make_shared<zanth_inference::LMInvoker>("openai", model.empty() ? "gpt-4o-mini" : model,
                                                               lm_url.empty() ? "http://127.0.0.1:9/v1" : lm_url,
                                                               key.empty() ? "none" : key);
        auto embedder = std::make_shared<zanth_inference::LocalEMInvoker>(zanth_tessel::Kwargs{});
        if (indexer_name == "llamaindex") {
            indexer_ = std::make_unique<zanth_tessel::indexer::graph::LlamaIndexGraphRAGIndexer>(
                std::make_shared<ds::LlamaIndexGraphRAGDataStore>(store_, lm, embedder, true));
        } else {
            indexer_ = std::make_unique<zanth_tessel::indexer::graph::LightRAGGraphRAGIndexer>(
                std::make_shared<ds::LightRAGDataStore>(store_, lm, embedder));
        }
    }

    // Deletes the chunks of `file_id` (and what only they support), says how many went and
    // returns that number.
    std::size_t delete_file(const std::string& file_id) {
        std::size_t before = store_->counts().chunks;
        zanth_tessel::Value reply = indexer_->delete_file_chunks(file_id);
        if (!reply.value("success", false))
            throw zanth_tessel::RuntimeError("--graph: deleting failed: " + reply.value("error_message", std::string()));
        std::size_t after = store_->counts().chunks;
        std::size_t deleted = before > after ? before - after : 0;
        print_line("ingest: info: deleted " + count_of(deleted, "chunk") + " of file_id '" + file_id + "' from the graph");
        print_graph_counts(*store_, target_);
        return deleted;
    }

    // Indexes `chunks` as the chunks of `file_id`, in place of its earlier ones in one
    // transaction (with `replace`, that is said); prints the graph's size to standard
    // error. RuntimeError with the indexer's message on failure.
    void index(const zanth_tessel::Value& chunks, const std::string& file_id, bool replace) {
        std::size_t before = replace ? store_->file_chunks(file_id).size() : 0;
        zanth_tessel::Value reply = indexer_->index_file_chunks(chunks, file_id);
        if (!reply.value("success", false))
            throw zanth_tessel::RuntimeError("--graph: " + reply.value("error_message", std::string()));
        if (replace)
            print_line("ingest: info: replaced " + count_of(before, "earlier chunk") + " of file_id '" + file_id + "' in the graph");
        print_graph_counts(*store_, target_);
    }

private:
    std::string target_;
    std::shared_ptr<zanth_datastore::PropertyGraphStore> store_;
    std::unique_ptr<zanth_tessel::indexer::BaseIndexer> indexer_;
};

}  // namespace ingest
