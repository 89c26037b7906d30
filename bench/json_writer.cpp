// Time of writing a 200,000-element list (about 42 MB of JSON, the size ingest prints for a big
// file) with the Python-exact writer: into one string, and streamed to a file (/dev/null).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/json.hpp"

namespace zt = zanth_tessel;

namespace {

// The list is built once, on the first call, and shared by both benchmarks; each fetches it before
// its timing loop, so building is never timed.
const zt::Value& elements() {
    static const zt::Value list = [] {
        zt::Value out = zt::Value::array();
        for (int i = 0; i < 200000; ++i) {
            // The quotes and newline make the writer escape every text, and the accented letter is
            // two bytes of UTF-8.
            std::string text = "Line " + std::to_string(i) + " of the guide: \"-j3\", caf\xC3\xA9.\n";
            // Integer division puts 40 elements on a page and the score cycles through seven
            // values: i = 85 gives page 3 and score 0.25.
            zt::Value metadata = {{"source", "guide.md"},
                                  {"source_type", "txt"},
                                  {"loaded_datetime", "2026-12-16 06:00:00.123456"},
                                  {"page_number", i / 40 + 1},
                                  {"score", 0.25 * (i % 7)}};
            out.push_back({{"text", std::move(text)}, {"structure", "paragraph"}, {"metadata", std::move(metadata)}});
        }
        return out;
    }();
    return list;
}

void BM_DumpsToString(benchmark::State& state) {
    const zt::Value& list = elements();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = zt::json::dumps(list);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // The list never changes, so the last pass's size times the iterations is the total that the
    // throughput needs.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_DumpsToString)->Unit(benchmark::kMillisecond);

void BM_DumpToFile(benchmark::State& state) {
    const zt::Value& list = elements();
    // Opened once outside the loop, so passes time the writing without open or close.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen("/dev/null", "w"), &std::fclose);
    for (auto _ : state) zt::json::dump(list, file.get());
}
BENCHMARK(BM_DumpToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
