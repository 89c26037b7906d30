// Value's objects beside nlohmann's own ordered JSON (the type Value was before): objects growing
// key by key while holding lists (each growth copied every value deeply there), keys added to a
// record that holds a long list, and lookups in objects of many keys (linear there).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/value.hpp"

namespace {

using zanth_tessel::Value;
using Nlohmann = nlohmann::ordered_json;

std::vector<std::string> names(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("key" + std::to_string(i));
    return out;
}

template <class Json>
Json row_of_cells(int cells) {
    Json row = Json::array();
    for (int i = 0; i < cells; ++i) row.push_back("cell text " + std::to_string(i));
    return row;
}

// An object of range(0) keys, each holding a list of 8 cells, set one by one with [].
template <class Json>
void BM_GrowObject(benchmark::State& state) {
    const auto keys = names(static_cast<std::size_t>(state.range(0)));
    const Json cells = row_of_cells<Json>(8);
    for (auto _ : state) {
        Json object = Json::object();
        for (const auto& key : keys) object[key] = cells;
        benchmark::DoNotOptimize(object);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A record holding a list of range(0) cells gains twelve more keys one by one (a table row's
// metadata): each growth of the entries copied the list there.
template <class Json>
void BM_KeysBesideList(benchmark::State& state) {
    const Json cells = row_of_cells<Json>(static_cast<int>(state.range(0)));
    const auto keys = names(12);
    for (auto _ : state) {
        Json record = Json::object();
        record["cells"] = cells;
        for (const auto& key : keys) record[key] = 1;
        benchmark::DoNotOptimize(record);
    }
}

// Every key of an object of range(0) keys looked up once.
template <class Json>
void BM_LookupEveryKey(benchmark::State& state) {
    const auto keys = names(static_cast<std::size_t>(state.range(0)));
    Json object = Json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) object[keys[i]] = i;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& key : keys) found += object.find(key) != object.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_GrowObject<Value>)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_GrowObject<Nlohmann>)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_KeysBesideList<Value>)->Arg(20)->Arg(200);
BENCHMARK(BM_KeysBesideList<Nlohmann>)->Arg(20)->Arg(200);
BENCHMARK(BM_LookupEveryKey<Value>)->Arg(8)->Arg(64)->Arg(4096)->Arg(64000);
BENCHMARK(BM_LookupEveryKey<Nlohmann>)->Arg(8)->Arg(64)->Arg(4096)->Arg(16000);

BENCHMARK_MAIN();
