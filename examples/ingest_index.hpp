#pragma once
// The --index step of examples/ingest: writes the chunks to a local Chroma server through the
// vector indexer with the local, deterministic embedder, then reads the file's chunks back in one
// page. URL is Chroma's address, optionally followed by a collection name
// (http://127.0.0.1:8000/my_collection; "zanth_tessel" when none is given).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "ingest_log.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace ingest {

// Files whose chunks are written to Chroma at once: their writes share the store's requests.
// Chroma charges a fixed time per request that grows with the collection, and the files spread
// over the run's steps (heads read, write, read after the mark, delete, read-back), so each
// request carries about the files in flight times its share of the cycle: with 128 files a
// joined write held about 20 files whatever the collection's size. The chunks held for writing
// are bounded as well, so that many large files do not all wait in memory at once.
inline constexpr std::size_t kChromaFilesInFlight = 1024;
inline constexpr std::size_t kChromaChunksInFlight = 16384;
// Each file in flight is written by one thread of a pool started with the run. Such a thread
// waits on the server with a shallow stack (the embedder, the HTTP client, replies' JSON of a
// few levels), so it takes a small one: the pool's stacks then hold half a gigabyte of address
// space, not the eight gigabytes of default stacks.
inline constexpr std::size_t kStoreThreadStack = std::size_t{512} << 10;

// The files being written to the store: at most kChromaFilesInFlight files and, beyond the first,
// kChromaChunksInFlight chunks at once (a larger file waits until it goes alone).
class StoreSlots {
public:
    // Waits for room for a file of `chunks` chunks.
    void acquire(std::size_t chunks) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] {
            return files_ == 0 || (files_ < kChromaFilesInFlight && chunks_ + chunks <= kChromaChunksInFlight);
        });
        ++files_;
        chunks_ += chunks;
    }
    void release(std::size_t chunks) {
        {
            std::lock_guard lock(mutex_);
            --files_;
            chunks_ -= chunks;
        }
        freed_.notify_all();
    }
    std::size_t files() const {
        std::lock_guard lock(mutex_);
        return files_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t files_ = 0;
    std::size_t chunks_ = 0;
};

// "1 chunk", "2 chunks"; `many` for a plural of another form.
inline std::string count_of(std::size_t n, const std::string& one, const std::string& many = "") {
    return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

// The store of --index stopped answering: the run ends at this file.
struct StoreStopped : std::runtime_error {
    StoreStopped(const std::string& where, bool stored) : std::runtime_error(where), file_stored(stored) {}
    // The file's chunks were stored whole before the store stopped (its read-back failed).
    bool file_stored;
};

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
        // ingest draws one status line of its own; the indexer's batch bar would write over it.
        options.set("show_progress", false);
    }

    // One request to the server before any file is read: a stopped server or another program on
    // the port is one clear line, not an error for every file.
    void check_server() const {
        zanth_tessel::net::HttpResponse reply;
        try {
            reply = client(10.0).get(zanth_tessel::net::join_url(target.url, "/api/v2/heartbeat"));
        } catch (const std::exception& e) {
            throw no_server(e);
        }
        if (reply.status != 200 || reply.body.find("heartbeat") == std::string::npos)
            throw zanth_tessel::RuntimeError("--index: the server at " + zanth_tessel::net::redact_url(target.url) +
                                             " is not a Chroma server (HTTP " + std::to_string(reply.status) +
                                             " for /api/v2/heartbeat)");
    }

    // Gets or creates the collection, as the first write would: a name the server refuses is
    // one line before any file, not an error for every file.
    void open_collection() const {
        const std::string collections = "/api/v2/tenants/default_tenant/databases/default_database/collections";
        zanth_tessel::Value body = {{"name", target.collection}, {"get_or_create", true}};
        zanth_tessel::net::HttpResponse reply;
        try {
            reply = client(30.0).post_json(zanth_tessel::net::join_url(target.url, collections), body.dump());
        } catch (const std::exception& e) {
            throw no_server(e);
        }
        if (reply.ok()) return;
        std::string message = one_line(reply.body);
        try {
            auto parsed = zanth_tessel::Value::parse(reply.body);
            if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string())
                message = one_line(parsed["message"].get<std::string>());
        } catch (const std::exception&) {
        }
        throw zanth_tessel::RuntimeError("--index: Chroma refused the " + where() + " (HTTP " +
                                         std::to_string(reply.status) + ": " + message + ")");
    }

    // Whether the server still answers its heartbeat: after a file failed, tells a store that
    // went away from a refusal of that file's chunks.
    bool answers() const {
        try {
            return client(10.0).get(zanth_tessel::net::join_url(target.url, "/api/v2/heartbeat")).status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }

    // "collection 'NAME' at URL"
    std::string where() const {
        return "collection '" + target.collection + "' at " + zanth_tessel::net::redact_url(target.url);
    }

    // The first line of `text`, at most 200 bytes.
    static std::string one_line(std::string text) {
        text = text.substr(0, text.find_first_of("\r\n"));
        if (text.size() > 200) text = text.substr(0, 200) + "...";
        return text;
    }

    // The number of chunks the store holds for `file_id`.
    std::size_t count(const std::string& file_id) {
        zanth_tessel::Value listing = indexer->get_file_chunks(file_id, 0, 1, options);
        const zanth_tessel::Value& total = listing["pagination"]["total_chunks"];
        return total.is_number_integer() ? total.get<std::size_t>() : 0;
    }

    // Deletes every chunk of `file_id`, says how many went and returns that number; RuntimeError
    // with the store's message on failure.
    std::size_t delete_file(const std::string& file_id) {
        std::size_t before = count(file_id);
        zanth_tessel::Value reply = indexer->delete_file_chunks(file_id, options);
        if (!reply.value("success", false))
            throw zanth_tessel::RuntimeError("deleting failed: " + reply.value("error_message", std::string()));
        print_line("ingest: info: deleted " + count_of(before, "chunk") + " of file_id '" + file_id + "' from " + where());
        return before;
    }

    // The file ids of the runs the collection holds (read from their head records), each once.
    std::set<std::string> stored_file_ids() const {
        using zanth_tessel::Value;
        namespace net = zanth_tessel::net;
        const std::string collections = net::join_url(
            target.url, "/api/v2/tenants/default_tenant/databases/default_database/collections");
        net::HttpClientOptions settings;
        settings.timeout = 60.0;
        settings.max_body_bytes = std::size_t{256} << 20;
        net::HttpClient http(settings);
        auto opened = http.post_json(collections, Value{{"name", target.collection}, {"get_or_create", true}}.dump());
        net::HttpClient::check(opened);
        const std::string get = collections + "/" + Value::parse(opened.body).at("id").get<std::string>() + "/get";
        std::set<std::string> ids;
        constexpr long kPage = 10000;
        for (long offset = 0;; offset += kPage) {
            Value body = {{"where", {{"zt_kind", "head"}}}, {"include", {"metadatas"}}, {"limit", kPage}, {"offset", offset}};
            auto reply = http.post_json(get, body.dump());
            net::HttpClient::check(reply);
            Value page = Value::parse(reply.body);
            const Value& metadatas = page.at("metadatas");
            for (const auto& metadata : metadatas)
                if (metadata.is_object() && metadata.contains("file_id") && metadata["file_id"].is_string())
                    ids.insert(metadata["file_id"].get<std::string>());
            if (static_cast<long>(page.at("ids").size()) < kPage) return ids;
        }
    }

    // Indexes `chunks` (the chunker's output) as the chunks of `file_id` and returns them as the
    // store holds them, in chunk order. The earlier chunks stay readable until the new ones are
    // whole, then go (with `replace`, how many records went is said). Throws RuntimeError with
    // the store's message on failure, StoreStopped when the server no longer answers at all. The
    // library's lines of a file the store stopped on are dropped: the one line of StoreStopped
    // says it.
    // `on_stored` is called once the file's new version is current, before its read-back.
    zanth_tessel::Value index(const zanth_tessel::Value& chunks, const std::string& file_id, bool replace,
                              const std::function<void()>& on_stored) {
        HeldLog lines;
        bool stored = false;
        try {
            return write(chunks, file_id, replace, stored, on_stored);
        } catch (const std::exception&) {
            if (answers()) throw;
            if (!stored) lines.discard();
            throw StoreStopped(zanth_tessel::net::redact_url(target.url), stored);
        }
    }

    // What taking back the runs under way came to.
    struct Abandoned {
        std::string closing;        // the text to add to the closing line ("" when no run was under way)
        std::size_t completed = 0;  // runs whose mark was answered: they complete
        std::size_t removed = 0;    // runs stopped and deleted
        bool all_removed = true;    // false: some runs were left as they stood (their writes may land)
    };
    // For an ending process: the runs under way stop and their records go, by `deadline`.
    Abandoned abandon(std::chrono::steady_clock::time_point deadline) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto abandoned = indexer->abandon_runs(std::max(wait, std::chrono::milliseconds(0)));
        Abandoned out{"", abandoned.completed, abandoned.removed, abandoned.error.empty()};
        if (!out.all_removed) out.closing = "; the runs in progress could not all be removed (" + one_line(abandoned.error) + ")";
        else if (abandoned.removed == 1) out.closing = "; the run in progress was removed";
        else if (abandoned.removed > 1) out.closing = "; the " + std::to_string(abandoned.removed) + " runs in progress were removed";
        return out;
    }

    IndexTarget target;
    std::unique_ptr<zanth_tessel::indexer::vector::VectorDBIndexer> indexer;
    zanth_tessel::Kwargs options;

private:
    // A client for the checks made beside the indexer's own store: small replies only.
    static zanth_tessel::net::HttpClient client(double timeout) {
        zanth_tessel::net::HttpClientOptions settings;
        settings.timeout = timeout;
        settings.max_body_bytes = 1u << 20;
        return zanth_tessel::net::HttpClient(settings);
    }
    zanth_tessel::RuntimeError no_server(const std::exception& e) const {
        return zanth_tessel::RuntimeError("--index: no Chroma server answers at " +
                                          zanth_tessel::net::redact_url(target.url) + " (" + one_line(e.what()) + ")");
    }

    zanth_tessel::Value write(const zanth_tessel::Value& chunks, const std::string& file_id, bool replace,
                              bool& written, const std::function<void()>& on_stored) {
        using zanth_tessel::Value;
        Value reply = indexer->index_file_chunks(chunks, file_id, options);
        if (reply["success"].get<bool>() || reply.value("version_stored", false)) {
            written = true;
            if (on_stored) on_stored();
        }
        if (!reply["success"].get<bool>())
            throw zanth_tessel::RuntimeError("indexing failed: " + reply["error_message"].get<std::string>());
        print_line("ingest: info: indexed " + count_of(reply["total"].get<std::size_t>(), "chunk") + " of file_id '" + file_id +
                   "' into " + where());
        if (replace)
            print_line("ingest: info: replaced " + count_of(reply.value("replaced", std::size_t{0}), "earlier chunk") + " of file_id '" +
                       file_id + "'");
        // One page holding them all: one read, whatever the file's size.
        long total = reply["total"].get<long>();
        int size = static_cast<int>(std::clamp<long>(total, 1, std::numeric_limits<int>::max()));
        Value listing = indexer->get_file_chunks(file_id, 0, size, options);
        Value stored = std::move(listing["chunks"]);
        return stored.is_array() ? stored : Value::array();
    }
};

}  // namespace ingest
