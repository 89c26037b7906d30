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

// Indexes `chunks` (the chunker's output) as the chunks of their file (the file_id the chunks
// carry, else `fallback_file_id`) and returns them as the store holds them, in chunk order.
// Throws RuntimeError with the store's message on failure.
inline zanth_tessel::Value index_into_chroma(const zanth_tessel::Value& chunks, const std::string& fallback_file_id,
                                             const std::string& url) {
    namespace vec = zanth_tessel::indexer::vector;
    using zanth_tessel::Value;
    IndexTarget target = parse_index_url(url);
    std::string file_id = fallback_file_id;
    if (chunks.is_array() && !chunks.empty() && chunks[0].contains("metadata") && chunks[0]["metadata"].is_object()) {
        const Value& id = chunks[0]["metadata"].value("file_id", Value());
        if (id.is_string() && !id.get<std::string>().empty()) file_id = id.get<std::string>();
    }
    auto providers = std::make_shared<vec::EMInvokerMap>(*vec::default_em_invoker_map());
    (*providers)["local"] = zanth_inference::em_invoker_class<zanth_inference::LocalEMInvoker>();
    vec::VectorDBIndexer indexer(nullptr, providers);
    zanth_tessel::Kwargs options;
    options.set("vectorizer_kwargs", {{"model", "local/hashing"}, {"dimensions", 256}});
    options.set("db_engine", "chroma");
    options.set("db_config", {{"collection_name", target.collection}, {"url", target.url}});

    Value reply = indexer.index_file_chunks(chunks, file_id, options);
    if (!reply["success"].get<bool>())
        throw zanth_tessel::RuntimeError("indexing failed: " + reply["error_message"].get<std::string>());
    std::fprintf(stderr, "indexed %lld chunks of file_id '%s' into collection '%s' at %s\n",
                 static_cast<long long>(reply["total"].get<long>()), file_id.c_str(), target.collection.c_str(),
                 zanth_tessel::net::redact_url(target.url).c_str());

    Value stored = Value::array();
    constexpr int kPageSize = 20;
    for (int page = 0;; ++page) {
        Value listing = indexer.get_file_chunks(file_id, page, kPageSize, options);
        if (page == 0) std::fprintf(stderr, "listing page 0: %s\n", listing["pagination"].dump().c_str());
        for (auto& chunk : listing["chunks"]) stored.push_back(std::move(chunk));
        if (!listing["pagination"]["has_next"].get<bool>()) break;
    }
    return stored;
}

}  // namespace ingest
