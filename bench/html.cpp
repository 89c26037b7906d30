// HTML pages: the flat loader with the flat parser, the nested loader with the nested parser, and
// the page parse alone, in MB/s, on sqlite3-doc's requirements.html (large, text and links) and
// opcode.html (one long table), and a paragraph of many line breaks at growing sizes; the parse
// alone and the flat loader alone on a single-page manual of several MB (ZT_BENCH_HTML_MANUAL,
// default: maxima-doc's maxima_singlepage.html).
// ZT_BENCH_HTML_DIR names the folder (default: Debian's sqlite3
// documentation). scripts/bench-html times Python's lxml, bs4 and parsel on the same files.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/html/html_document.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"
#include "zanth_tessel/parser/html/flat/html_flat_parser.hpp"
#include "zanth_tessel/parser/html/nested/html_nested_parser.hpp"

namespace {

std::string read_file(const std::string& path, const char* hint) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + " (" + hint + ")");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string page(const std::string& name) {
    const char* dir = std::getenv("ZT_BENCH_HTML_DIR");
    return read_file(std::string(dir ? dir : "/usr/share/doc/sqlite3") + "/" + name,
                     "install sqlite3-doc or set ZT_BENCH_HTML_DIR");
}

std::string manual_page() {
    const char* path = std::getenv("ZT_BENCH_HTML_MANUAL");
    return read_file(path ? path : "/usr/share/doc/maxima-doc/html/maxima_singlepage.html",
                     "install maxima-doc or set ZT_BENCH_HTML_MANUAL");
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FlatPair(benchmark::State& state, const char* name) {
    std::string html = page(name);
    zanth_tessel::loader::HTMLFlatLoader loader;
    zanth_tessel::parser::HTMLFlatParser parser;
    for (auto _ : state) {
        zanth_tessel::Value elements = loader.load(html);
        zanth_tessel::parser::HTMLFlatParser::assign_structures(elements);
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_NestedPair(benchmark::State& state, const char* name) {
    std::string html = page(name);
    zanth_tessel::loader::HTMLNestedLoader loader;
    zanth_tessel::parser::HTMLNestedParser parser;
    for (auto _ : state) {
        zanth_tessel::Value elements = parser.parse(loader.load(html));
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ParseOnly(benchmark::State& state, const char* name) {
    std::string html = page(name);
    for (auto _ : state) {
        auto document = zanth_tessel::html::HtmlDocument::parse(html, "result");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ManualParseOnly(benchmark::State& state) {
    std::string html = manual_page();
    for (auto _ : state) {
        auto document = zanth_tessel::html::HtmlDocument::parse(html, "result");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ManualFlatLoad(benchmark::State& state) {
    std::string html = manual_page();
    zanth_tessel::loader::HTMLFlatLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The floor the flat loader's output sets: a copy of its elements (every element's text, tag path
// and metadata) made and freed, with no page read.
void BM_ManualFlatOutputOnly(benchmark::State& state) {
    std::string html = manual_page();
    zanth_tessel::loader::HTMLFlatLoader loader;
    const zanth_tessel::Value elements = loader.load(html);
    for (auto _ : state) {
        zanth_tessel::Value copy = elements;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Peak memory after one load and after 50 more in the same process: it must not grow.
void BM_FlatPairPeakMemory(benchmark::State& state) {
    std::string html = page("requirements.html");
    zanth_tessel::loader::HTMLFlatLoader loader;
    for (auto _ : state) {
        benchmark::DoNotOptimize(loader.load(html));
        long after_one = peak_rss_kb();
        for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(loader.load(html));
        state.counters["peak_rss_after_1_MB"] = static_cast<double>(after_one) / 1024.0;
        state.counters["peak_rss_after_51_MB"] = static_cast<double>(peak_rss_kb()) / 1024.0;
    }
}

// One paragraph of state.range(0) line breaks: the flattening must stay linear in them.
void BM_FlatLineBreaks(benchmark::State& state) {
    std::string html = "<html><body><p>";
    for (std::int64_t i = 0; i < state.range(0); ++i) html += "line " + std::to_string(i) + "<br>";
    html += "</p></body></html>";
    zanth_tessel::loader::HTMLFlatLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["MB"] = static_cast<double>(html.size()) / 1e6;
}

// 10,000 paragraphs inside state.range(0) nested <div>s, each loader. The walk's own work must
// stay linear in the nodes: the flat loader's output holds every element's whole tag path, so
// it alone grows with depth times elements (0 against 240 shows what the paths themselves
// cost), while the nested loader's output hardly grows.
std::string deep_page(std::int64_t depth) {
    std::string html = "<html><body>";
    for (std::int64_t i = 0; i < depth; ++i) html += "<div>";
    for (int i = 0; i < 10'000; ++i) html += "<p>paragraph " + std::to_string(i) + " with some words</p>";
    for (std::int64_t i = 0; i < depth; ++i) html += "</div>";
    html += "</body></html>";
    return html;
}

void BM_FlatDeepNesting(benchmark::State& state) {
    std::string html = deep_page(state.range(0));
    zanth_tessel::loader::HTMLFlatLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(html));
}

void BM_NestedDeepNesting(benchmark::State& state) {
    std::string html = deep_page(state.range(0));
    zanth_tessel::loader::HTMLNestedLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(html));
}

}  // namespace

BENCHMARK(BM_FlatDeepNesting)->Arg(0)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NestedDeepNesting)->Arg(0)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlatLineBreaks)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FlatPair, requirements, "requirements.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatPair, opcode, "opcode.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NestedPair, requirements, "requirements.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NestedPair, opcode, "opcode.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOnly, requirements, "requirements.html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOnly, opcode, "opcode.html")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManualFlatLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManualFlatOutputOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlatPairPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
