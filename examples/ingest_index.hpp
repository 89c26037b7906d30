#pragma once
// The --index step of examples/ingest: writes the chunks to a local Chroma server through the
// vector indexer with the local, deterministic embedder, then reads the file's chunks back page
// by page. URL is Chroma's address, optionally followed by a collection name
// (http://127.0.0.1:8000/my_collection; "zanth_tessel" when none is given).
#include <cstdio>
#include <memory>
#include <string>

#include "net/url.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace ingest {

struct IndexTarget {
    std::string url;         // Chroma's base URL
    std::string collection;  // collection name
};

inline IndexTarget parse_index_url(const std::string& text) {
    zanth_tessel::net::require_http_url(text);
    auto scheme_end = text.find("://") + 3;
    auto path = text.find('/', scheme_end);
    IndexTarget target{text.substr(0, path), "zanth_tessel"};
    if (path != std::string::npos) {
        std::string name = text.substr(path + 1);
        while (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) target.collection = name;
    }
    return target;
}

// The vector indexer on the Chroma server of --index, with the local hashing embedder.
struct ChromaIndexer {
    explicit ChromaIndexer(const std::string& url) : target(parse_index_url(url)) {
        namespace vec = zanth_tessel::indexer::vector;
        auto providers = std::make_shared<vec::EMInvokerMap>(*vec::default_em_invoker_map());
        (*providers)["local"] = zanth_inference::em_invoker_class<zanth_inference::LocalEMInvoker>();
        indexer = std::make_unique<vec::VectorDBIndexer>(nullptr, providers);
        options.set("vectorizer_kwargs", {{"model", "local/hashing"}, {"dimensions", 256}});
        options.set("db_engine", "chroma");
        options.set("db_config", {{"collection_name", target.collection}, {"url", target.url}});
    }

    // The number of chunks the store holds for `file_id`.
    std::size_t count(const std::string& file_id) {
        zanth_tessel::Value listing = indexer->get_file_chunks(file_id, 0, 1, options);
        const zanth_tessel::Value& total = listing["pagination"]["total_chunks"];
        return total.is_number_integer() ? total.get<std::size_t>() : 0;
    }

    // Deletes every chunk of `file_id` and says how many went; RuntimeError with the store's
    // message on failure.
    void delete_file(const std::string& file_id) {
        std::size_t before = count(file_id);
        zanth_tessel::Value reply = indexer->delete_file_chunks(file_id, options);
        if (!reply.value("success", false))
            throw zanth_tessel::RuntimeError("deleting failed: " + reply.value("error_message", std::string()));
        std::fprintf(stderr, "deleted %zu chunks of file_id '%s' from collection '%s' at %s\n", before, file_id.c_str(),
                     target.collection.c_str(), zanth_tessel::net::redact_url(target.url).c_str());
    }

    // Indexes `chunks` (the chunker's output) as the chunks of `file_id` and returns them as the
    // store holds them, in chunk order. With `replace` the file's earlier chunks are deleted
    // first. Throws RuntimeError with the store's message on failure.
    zanth_tessel::Value index(const zanth_tessel::Value& chunks, const std::string& file_id, bool replace) {
        using zanth_tessel::Value;
        if (replace) delete_file(file_id);
        Value reply = indexer->index_file_chunks(chunks, file_id, options);
        if (!reply["success"].get<bool>())
            throw zanth_tessel::RuntimeError("indexing failed: " + reply["error_message"].get<std::string>());
        std::fprintf(stderr, "indexed %lld chunks of file_id '%s' into collection '%s' at %s\n",
                     static_cast<long long>(reply["total"].get<long>()), file_id.c_str(), target.collection.c_str(),
                     zanth_tessel::net::redact_url(target.url).c_str());
        Value stored = Value::array();
        constexpr int kPageSize = 20;
        for (int page = 0;; ++page) {
            Value listing = indexer->get_file_chunks(file_id, page, kPageSize, options);
            for (auto& chunk : listing["chunks"]) stored.push_back(std::move(chunk));
            if (!listing["pagination"]["has_next"].get<bool>()) break;
        }
        return stored;
    }

    IndexTarget target;
    std::unique_ptr<zanth_tessel::indexer::vector::VectorDBIndexer> indexer;
    zanth_tessel::Kwargs options;
};

}  // namespace ingest
