// `ingest --index` of a folder against the store's own time, in one run on one Chroma server:
//   direct   the same records (the chunks `ingest --stage chunk` makes, their vectors computed
//            beforehand) written straight to Chroma's REST API in batches of 100
//   index    `ingest FOLDER --index URL` into an empty collection: chunking, embedding, writing,
//            the runs' bookkeeping and the read-back
//   reindex  the same command again: every file replaces its earlier version
//   direct_reindex  the least any re-index that keeps the earlier version until the new one is
//            whole can cost: the same records under new ids written straight beside the first
//            ones, then the first ones deleted by id in lists of 1,000
//   delete   `ingest FOLDER --index URL --delete`: every file's chunks go
// Counters are seconds and the ratios index/direct, reindex/index, direct_reindex/direct,
// reindex/direct_reindex and delete/index. The cases are BM_IngestIndexFolder/FILES/CHUNKS: 200
// text files of about 8 chunks each, and 2,000, 16,000 and 20,000 files of one chunk each (how
// the runs' bookkeeping grows with the files: a re-index's growth from 2,000 to 16,000 should stay
// within 1.2 times the growth of Chroma's own writes of the same records, direct_s);
// ZT_BENCH_INDEX_FILES sets another number of files for every case, ZT_BENCH_INGEST another ingest
// program. Set ZT_CHROMA_URL to use a
// running server; otherwise one is started from tools/chroma for each case. Where the time goes:
// bench/chroma_timing_proxy.py times every request by kind between ingest and Chroma, and
// bench/chroma_direct_yardstick.py times Chroma's own writes of the records a run stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chroma_process.hpp"
#include "net/http_client.hpp"
#include "platform/zanth_datastore/data_store/chroma_metadata.hpp"
#include "platform/zanth_datastore/data_store/http_store.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/digest.hpp"
#include "support/process.hpp"
#include "support/value.hpp"

namespace zt = zanth_tessel;
using zt::Value;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int file_count(long fallback) {
    const char* text = std::getenv("ZT_BENCH_INDEX_FILES");
    return text ? std::max(1, std::atoi(text)) : static_cast<int>(fallback);
}

// A folder of `files` text files, each of paragraphs of about 300 characters: about 11,000
// characters (8 chunks) when `chunks` is 8, one paragraph (one chunk) when it is 1.
struct TextFolder {
    TextFolder(int files, long chunks)
        : path(std::filesystem::temp_directory_path() / ("zt-bench-index-" + zt::digest::uuid4().substr(0, 8))) {
        static const char* const words[] = {"retrieval", "augmented", "generation", "ingests", "documents", "into",
                                            "chunks", "that", "keep", "their", "headings", "and", "neighbours",
                                            "for", "vector", "search", "over", "long", "reports", "quarterly"};
        std::filesystem::create_directories(path);
        unsigned state = 7;
        for (int f = 0; f < files; ++f) {
            std::string text;
            const std::size_t length = chunks > 1 ? 11000 * static_cast<std::size_t>(chunks) / 8 : 1;
            while (text.size() < length) {
                std::string paragraph;
                while (paragraph.size() < 300) {
                    state = state * 1103515245u + 12345u;
                    paragraph += words[(state >> 16) % 20];
                    paragraph += ' ';
                }
                text += paragraph + "\n\n";
            }
            std::ofstream(path / ("note-" + std::to_string(f) + ".txt")) << text;
        }
    }
    ~TextFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TextFolder(const TextFolder&) = delete;
    TextFolder& operator=(const TextFolder&) = delete;

    std::filesystem::path path;
};

// The ingest program: this build's, or ZT_BENCH_INGEST (another build's, to pair before and after
// in one run).
zt::ProcessResult run_ingest(const std::vector<std::string>& args) {
    zt::ProcessOptions options;
    const char* other = std::getenv("ZT_BENCH_INGEST");
    options.argv = {other && *other ? other : ZT_INGEST};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.output_cap = std::size_t{512} << 20;
    zt::ProcessResult result = zt::run_process(std::move(options));
    if (!result.ok()) throw std::runtime_error("ingest failed: " + result.stderr_text);
    return result;
}

// The chunks of the folder, one JSON object a line, as `ingest --stage chunk --jsonl` prints them.
std::vector<Value> folder_chunks(const std::filesystem::path& folder) {
    std::string out = run_ingest({folder.string(), "--jsonl"}).stdout_text;
    std::vector<Value> chunks;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) chunks.push_back(Value::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return chunks;
}

// The bodies of Chroma upserts of `chunks` in batches of 100, vectors included; each record's id
// is its chunk id followed by `suffix`.
std::vector<std::string> upsert_bodies(const std::vector<Value>& chunks, const std::string& suffix = "") {
    zanth_inference::LocalEMInvoker embedder(zt::Kwargs{{"dimensions", 256}});
    std::vector<std::string> bodies;
    for (std::size_t start = 0; start < chunks.size(); start += 100) {
        Value ids = Value::array(), documents = Value::array(), metadatas = Value::array();
        std::vector<std::string> texts;
        for (std::size_t i = start; i < std::min(chunks.size(), start + 100); ++i) {
            const Value& metadata = chunks[i]["metadata"];
            ids.push_back(metadata["chunk_id"].get<std::string>() + suffix);
            documents.push_back(chunks[i]["text"]);
            texts.push_back(chunks[i]["text"].get<std::string>());
            metadatas.push_back(zanth_datastore::chroma_metadata::encode(metadata));
        }
        auto vectors = embedder.embed(texts);
        std::string body = zanth_datastore::http_store::wire(
            Value{{"ids", ids}, {"documents", documents}, {"metadatas", metadatas}});
        body.pop_back();
        body += ",\"embeddings\":[";
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            if (i) body += ',';
            zanth_datastore::http_store::append_vector(body, vectors[i]);
        }
        bodies.push_back(body + "]}");
    }
    return bodies;
}

// The REST address of the collection `name`, made when missing.
std::string collection_url(zt::net::HttpClient& http, const std::string& url, const std::string& name) {
    const std::string collections = url + "/api/v2/tenants/default_tenant/databases/default_database/collections";
    auto created = http.post_json(collections, Value{{"name", name}, {"get_or_create", true}}.dump());
    zt::net::HttpClient::check(created);
    return collections + "/" + Value::parse(created.body)["id"].get<std::string>();
}

// Seconds to write `bodies` into the collection at `collection`.
double write_directly(zt::net::HttpClient& http, const std::string& collection, const std::vector<std::string>& bodies) {
    auto start = Clock::now();
    for (const auto& body : bodies) zt::net::HttpClient::check(http.post_json(collection + "/upsert", body));
    return seconds_since(start);
}

// Seconds to delete the records of `chunks` (by chunk id) in lists of 1,000.
double delete_directly(zt::net::HttpClient& http, const std::string& collection, const std::vector<Value>& chunks) {
    auto start = Clock::now();
    for (std::size_t first = 0; first < chunks.size(); first += 1000) {
        Value ids = Value::array();
        for (std::size_t i = first; i < std::min(chunks.size(), first + 1000); ++i)
            ids.push_back(chunks[i]["metadata"]["chunk_id"]);
        zt::net::HttpClient::check(http.post_json(collection + "/delete", Value{{"ids", ids}}.dump()));
    }
    return seconds_since(start);
}

void BM_IngestIndexFolder(benchmark::State& state) {
    bench::ChromaProcess chroma;
    TextFolder folder(file_count(state.range(0)), state.range(1));
    auto chunks = folder_chunks(folder.path);
    auto bodies = upsert_bodies(chunks);
    auto renamed = upsert_bodies(chunks, "@2");
    for (auto _ : state) {
        const std::string collection = "bench-index-" + zt::digest::uuid4().substr(0, 8);
        zt::net::HttpClient http;
        const std::string direct_collection = collection_url(http, chroma.url(), collection + "-direct");
        double direct = write_directly(http, direct_collection, bodies);
        double direct_reindex =
            write_directly(http, direct_collection, renamed) + delete_directly(http, direct_collection, chunks);
        const std::vector<std::string> args = {folder.path.string(), "--index", chroma.url() + "/" + collection};
        auto start = Clock::now();
        run_ingest(args);
        double index = seconds_since(start);
        start = Clock::now();
        run_ingest(args);
        double reindex = seconds_since(start);
        std::vector<std::string> remove = args;
        remove.push_back("--delete");
        start = Clock::now();
        run_ingest(remove);
        double deleted = seconds_since(start);
        state.SetIterationTime(index + reindex);
        state.counters["chunks"] = static_cast<double>(chunks.size());
        state.counters["direct_s"] = direct;
        state.counters["index_s"] = index;
        state.counters["reindex_s"] = reindex;
        state.counters["direct_reindex_s"] = direct_reindex;
        state.counters["delete_s"] = deleted;
        state.counters["delete/index"] = deleted / index;
        state.counters["direct_reindex/direct"] = direct_reindex / direct;
        state.counters["reindex/direct_reindex"] = reindex / direct_reindex;
        state.counters["index/direct"] = index / direct;
        state.counters["reindex/index"] = reindex / index;
    }
}

}  // namespace

BENCHMARK(BM_IngestIndexFolder)
    ->Args({200, 8})
    ->Args({2000, 1})
    ->Args({16000, 1})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
