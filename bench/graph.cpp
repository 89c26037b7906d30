// Graph indexing: chunks per second through the LightRAG-style and the LlamaIndex-style indexers
// into the SQLite and the PostgreSQL property-graph stores, with a local chat server answering at once (our overhead)
// or after 50 ms (num_workers concurrency: 1 vs 4 workers), and deleting a 10,000-chunk file.
#include <benchmark/benchmark.h>

#include "common/postgres_server.hpp"
#include "common/temp_dir.hpp"
#include "common/triplet_model.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "zanth_tessel/indexer/graph.hpp"

using namespace zanth_datastore;
using zanth_tessel::Value;

namespace {

Value chunks(int n, int offset = 0) {
    Value out = Value::array();
    for (int i = offset; i < offset + n; ++i) {
        const std::string id = std::to_string(i);
        out.push_back({{"text", "P" + id + " WORKS_AT Org" + std::to_string(i % 50) + "; P" + id + " KNOWS P" +
                                    std::to_string(i + 1)},
                       {"structure", "paragraph"},
                       {"metadata",
                        {{"source", "s"}, {"source_type", "txt"}, {"loaded_datetime", "x"}, {"chunk_id", "c" + id}}}});
    }
    return out;
}

std::shared_ptr<SqlPropertyGraphStore> open_store(int backend, const zt_test::TempDir& dir) {
    if (backend == 1) return open_postgres_graph_store(zt_test::PostgresServer::shared().new_database());
    return open_sqlite_graph_store(dir.file("graph.db"));
}

// Indexes chunks in calls of 200 (16 with a slow model) until the benchmark has its iterations.
template <class Indexer>
void index_in_calls(benchmark::State& state, Indexer& indexer) {
    const int per_call = state.range(1) ? 16 : 200;
    int offset = 0;
    for (auto _ : state) {
        const zanth_tessel::Value reply = indexer.index_file_chunks(chunks(per_call, offset), "F");
        offset += per_call;
        if (!reply["success"].get<bool>()) state.SkipWithError(reply["error_message"].get<std::string>().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(offset));
}

// What both indexing benchmarks run on, from their Args (backend: 0 sqlite, 1 postgres; model
// delay in ms): the store and a model server answering with triplets.
struct IndexingSetup {
    zt_test::TempDir dir;
    std::shared_ptr<SqlPropertyGraphStore> store;
    zt_test::ChatServer server;  // last: its handler threads stop first

    explicit IndexingSetup(benchmark::State& state) {
        zt_test::answer_triplets(server);
        server.set_delay(static_cast<double>(state.range(1)) / 1000.0);
        store = open_store(static_cast<int>(state.range(0)), dir);
    }
    // False, with the benchmark marked skipped, when the backend cannot run here.
    static bool available(benchmark::State& state) {
        if (state.range(0) == 1 && !zt_test::PostgresServer::shared().available()) {
            state.SkipWithError("no PostgreSQL server");
            return false;
        }
        return true;
    }
};

// Args: backend (0 sqlite, 1 postgres), model delay in ms, num_workers.
void BM_IndexChunks(benchmark::State& state) {
    if (!IndexingSetup::available(state)) return;
    IndexingSetup setup(state);
    ExtractorOptions options;
    options.num_workers = static_cast<int>(state.range(2));
    zanth_tessel::indexer::graph::LightRAGGraphRAGIndexer indexer(std::make_shared<LightRAGDataStore>(
        setup.store, zt_test::triplet_invoker(setup.server),
        std::make_shared<zanth_inference::LocalEMInvoker>(zanth_tessel::Kwargs{}), options));
    index_in_calls(state, indexer);
}
BENCHMARK(BM_IndexChunks)
    ->Args({0, 0, 4})->Args({1, 0, 4})->Args({0, 50, 1})->Args({0, 50, 4})->Args({1, 50, 4})
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same through the LlamaIndex-style indexer (chunk metadata kept on the nodes).
// Args: backend (0 sqlite, 1 postgres), model delay in ms, num_workers.
void BM_IndexChunksLlamaIndex(benchmark::State& state) {
    if (!IndexingSetup::available(state)) return;
    IndexingSetup setup(state);
    zanth_tessel::indexer::graph::LlamaIndexGraphRAGIndexer::Options options;
    options.num_workers = static_cast<int>(state.range(2));
    zanth_tessel::indexer::graph::LlamaIndexGraphRAGIndexer indexer(
        std::make_shared<LlamaIndexGraphRAGDataStore>(
            setup.store, zt_test::triplet_invoker(setup.server),
            std::make_shared<zanth_inference::LocalEMInvoker>(zanth_tessel::Kwargs{}), true),
        options);
    index_in_calls(state, indexer);
}
BENCHMARK(BM_IndexChunksLlamaIndex)
    ->Args({0, 0, 4})->Args({1, 0, 4})->Args({0, 50, 1})->Args({0, 50, 4})->Args({1, 50, 4})
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Deleting one file of 10,000 chunks (written straight into the store).
void BM_DeleteFile(benchmark::State& state) {
    const int backend = static_cast<int>(state.range(0));
    if (backend == 1 && !zt_test::PostgresServer::shared().available()) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    zt_test::TempDir dir;
    auto store = open_store(backend, dir);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChunkGraph> graphs;
        std::vector<std::string> ids;
        for (int i = 0; i < 10000; ++i) {
            const std::string id = "c" + std::to_string(i);
            ChunkGraph g{{id, "text", "", Value::object()}, {}, {}};
            g.entities = {{"P" + std::to_string(i), "PERSON", "", {1, 0}}, {"Org" + std::to_string(i % 50), "ORG", "", {0, 1}}};
            g.relations = {{g.entities[0].name, g.entities[1].name, "WORKS_AT", ""}};
            graphs.push_back(std::move(g));
            ids.push_back(id);
        }
        store->upsert(graphs);
        store->link_file("F", ids);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->delete_file("F"));
    }
}
BENCHMARK(BM_DeleteFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
