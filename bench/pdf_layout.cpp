// Layout analysis of generated pages of 100 to 8,000 lines: time must grow linearly with the
// lines. One column of lines 12 points apart on a page tall enough for them, and the same lines
// packed 0.5 points apart, so that each line overlaps forty others.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/pdf/layout_analysis.hpp"

namespace {

using namespace zanth_tessel::formats::pdf;

constexpr int kCharsPerLine = 40;

PageContent column_page(int lines, double pitch) {
    PageContent page;
    page.width = 612;
    page.height = lines * pitch + 144;
    page.chars.reserve(static_cast<size_t>(lines) * kCharsPerLine);
    for (int l = 0; l < lines; ++l) {
        const double y0 = page.height - 72 - (l + 1) * pitch;
        for (int k = 0; k < kCharsPerLine; ++k) {
            Char& c = page.chars.emplace_back();
            c.text = k % 6 == 5 ? " " : std::string(1, static_cast<char>('a' + (l + k) % 26));
            c.x0 = 72 + k * 5.5;
            c.x1 = c.x0 + 5;
            c.y0 = y0;
            c.y1 = y0 + 10;
            c.size = 10;
            c.fontname = "Helvetica";
        }
    }
    return page;
}

void run(benchmark::State& state, double pitch) {
    const PageContent page = column_page(static_cast<int>(state.range(0)), pitch);
    for (auto _ : state) benchmark::DoNotOptimize(analyze_layout(page));
    state.SetComplexityN(state.range(0));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

void BM_LayoutColumn(benchmark::State& state) { run(state, 12); }
void BM_LayoutOverlapping(benchmark::State& state) { run(state, 0.5); }

void line_counts(benchmark::internal::Benchmark* b) {
    for (int n : {100, 250, 500, 1000, 2000, 4000, 8000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_LayoutColumn)->Apply(line_counts);
BENCHMARK(BM_LayoutOverlapping)->Apply(line_counts);

}  // namespace

BENCHMARK_MAIN();
