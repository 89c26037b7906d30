// Chunks indexed per second into a local Chroma server with the local embedder, and how the time
// splits between embedding, the store (HTTP and Chroma itself) and the indexer's own code.
//   BM_IndexChunks/1      the whole path: indexer, local embedder, Chroma; new chunks each run
//   BM_IndexChunks/0      the same chunks written again (Chroma overwrites, which costs more)
//   BM_LocalEmbedding     the embedder alone on the same texts
//   BM_StoreWrites        the data store's writes with a constant embedder (HTTP + Chroma), overwrites
//   BM_IndexChunksNoEmbed the indexer with a constant embedder (indexer + store)
//   BM_ListFileChunks/N   reading back all N chunks of one file page by page (20 per page), as
//                         the demo does; time per chunk stays flat when listing is linear
// The CPU column is this process's own time (indexer, JSON, HTTP client, embedding); the rest of
// the real time is spent waiting for the Chroma server. Set ZT_CHROMA_URL to use a running
// server; otherwise one is started from tools/chroma on a free port and stopped at the end.
#include <benchmark/benchmark.h>

#include "chroma_process.hpp"
#include "platform/zanth_datastore/data_store/chroma_data_store.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace zt = zanth_tessel;
namespace vec = zanth_tessel::indexer::vector;
using zt::Kwargs;
using zt::Value;

namespace {

constexpr int kChunks = 1000;
constexpr int kDimensions = 384;

bench::ChromaProcess& chroma() {
    static bench::ChromaProcess server;
    return server;
}

// Embeds nothing: the same unit vector for every text.
class ConstantInvoker : public zanth_inference::BaseEMInvoker {
public:
    explicit ConstantInvoker(const Kwargs&) {}
    std::vector<zanth_inference::Embedding> embed(const std::vector<std::string>& texts) override {
        zanth_inference::Embedding v(kDimensions, 0.0f);
        v[0] = 1.0f;
        return std::vector<zanth_inference::Embedding>(texts.size(), v);
    }
    const std::string& model_name() const override { return name_; }

private:
    std::string name_ = "constant";
};

std::shared_ptr<const vec::EMInvokerMap> providers() {
    auto map = std::make_shared<vec::EMInvokerMap>();
    (*map)["local"] = zanth_inference::em_invoker_class<zanth_inference::LocalEMInvoker>();
    (*map)["constant"] = {"ConstantInvoker", zanth_inference::LocalEMInvoker::parameters(),
                          [](const Kwargs& k) { return std::make_shared<ConstantInvoker>(k); }};
    return map;
}

// Chunks as the structured-element chunker makes them: ~1,500 characters of prose each.
Value make_chunks(const std::string& file_id, int count = kChunks) {
    static const char* const words[] = {"retrieval", "augmented", "generation", "ingests", "documents", "into",
                                        "chunks", "that", "keep", "their", "headings", "and", "neighbours",
                                        "for", "vector", "search", "over", "long", "reports", "quarterly"};
    Value out = Value::array();
    unsigned state = 11;
    for (int i = 1; i <= count; ++i) {
        std::string text;
        while (text.size() < 1500) {
            state = state * 1103515245u + 12345u;
            text += words[(state >> 16) % 20];
            text += ' ';
        }
        std::string id = file_id + "-StructuredElementChunker-1800-360-" + std::to_string(i);
        out.push_back({{"text", text},
                       {"structure", "paragraph"},
                       {"metadata",
                        {{"source", "report.pdf"},
                         {"source_type", "pdf"},
                         {"loaded_datetime", "2026-01-01 00:00:00"},
                         {"page_number", i / 3 + 1},
                         {"file_id", file_id},
                         {"chunk_id", id},
                         {"previous_chunk", i > 1 ? Value(file_id + "-StructuredElementChunker-1800-360-" + std::to_string(i - 1)) : Value()},
                         {"heading_hierarchy", {"Report", "Section " + std::to_string(i / 50)}}}}});
    }
    return out;
}

Kwargs options(const std::string& provider, const std::string& collection) {
    Kwargs k;
    k.set("vectorizer_kwargs", {{"model", provider + "/bench"}, {"dimensions", kDimensions}});
    k.set("db_engine", "chroma");
    k.set("db_config", {{"collection_name", collection}, {"url", chroma().url()}});
    return k;
}

// state.range(0) == 1: every run writes a new file's chunks; 0: the same chunks again (overwrites).
void index_chunks(benchmark::State& state, const std::string& provider) {
    vec::VectorDBIndexer indexer(nullptr, providers());
    Kwargs k = options(provider, "bench-" + provider + std::to_string(state.range(0)));
    Value chunks = make_chunks("bench");
    indexer.index_chunks(chunks, k);  // warm: collection created
    int run = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            chunks = make_chunks("file" + std::to_string(++run));
            state.ResumeTiming();
        }
        Value reply = indexer.index_chunks(chunks, k);
        if (!reply["success"].get<bool>()) state.SkipWithError(reply["error_message"].get<std::string>().c_str());
    }
    state.SetItemsProcessed(state.iterations() * kChunks);
}

void BM_IndexChunks(benchmark::State& state) { index_chunks(state, "local"); }
void BM_IndexChunksNoEmbed(benchmark::State& state) { index_chunks(state, "constant"); }

void BM_LocalEmbedding(benchmark::State& state) {
    Value chunks = make_chunks("bench");
    std::vector<std::string> texts;
    for (const auto& c : chunks) texts.push_back(c["text"]);
    zanth_inference::LocalEMInvoker embedder(Kwargs{{"dimensions", kDimensions}});
    for (auto _ : state) benchmark::DoNotOptimize(embedder.embed(texts));
    state.SetItemsProcessed(state.iterations() * kChunks);
}

void BM_StoreWrites(benchmark::State& state) {
    zanth_datastore::ChromaDataStore store(Kwargs{{"collection_name", "bench-store"}, {"url", chroma().url()}});
    Kwargs v;
    v.set_object("em_invoker", std::shared_ptr<zanth_inference::BaseEMInvoker>(std::make_shared<ConstantInvoker>(Kwargs{})));
    store.with_vector(v);
    Value chunks = make_chunks("bench");
    std::vector<std::vector<zanth_core::Chunk>> batches(kChunks / 100);
    for (int i = 0; i < kChunks; ++i)
        batches[i / 100].push_back({chunks[i]["metadata"]["chunk_id"], chunks[i]["text"], chunks[i]["metadata"]});
    for (const auto& b : batches) store.vector().create(b);
    for (auto _ : state)
        for (const auto& b : batches) store.vector().create(b);
    state.SetItemsProcessed(state.iterations() * kChunks);
}

void BM_ListFileChunks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    vec::VectorDBIndexer indexer(nullptr, providers());
    Kwargs k = options("constant", "bench-list-" + std::to_string(count));
    Value reply = indexer.index_file_chunks(make_chunks("listed", count), "listed", k);
    if (!reply["success"].get<bool>()) state.SkipWithError(reply["error_message"].get<std::string>().c_str());
    for (auto _ : state) {
        std::size_t listed = 0;
        for (int page = 0;; ++page) {
            Value listing = indexer.get_file_chunks("listed", page, 20, k);
            listed += listing["chunks"].size();
            if (!listing["pagination"]["has_next"].get<bool>()) break;
        }
        if (listed != static_cast<std::size_t>(count)) state.SkipWithError("listing lost chunks");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_IndexChunks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_IndexChunksNoEmbed)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_StoreWrites)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ListFileChunks)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalEmbedding)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
