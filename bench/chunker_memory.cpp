// Peak heap of one chunk call with the default structured element chunker, above what the heap
// held when the call began (the input elements), as a multiple of the input's text bytes. Every
// allocation of the program goes through the counting operator new below, so the figure is exact
// and does not depend on the allocator's caching; the resident set's high-water mark above the
// resident set at the start of the call is reported beside it. Inputs: a text file of about 3 MB
// read by the text loader (one element per line, as ingest chunks a .txt or .md file), the same
// elements in their dictionary form through chunk(), and the same bytes as one paragraph.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <unistd.h>

#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

namespace zt = zanth_tessel;

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocation(void* p) {
    std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void* counted_new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(p);
    return p;
}

void counted_delete(void* p) noexcept {
    if (!p) return;
    live_bytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

constexpr std::size_t kInputBytes = 3'100'000;

// Lines of a Markdown guide: a heading now and then, paragraphs of three short lines with a blank
// line after each, as people write them.
std::string guide_text() {
    static const char* const words[] = {"the", "chunker", "splits", "long", "documents", "into", "pieces",
                                        "that", "keep", "their", "headings", "and", "neighbours", "of",
                                        "retrieval", "text", "with", "overlap", "between", "sections"};
    std::string text;
    text.reserve(kInputBytes + 200);
    unsigned state = 7;
    for (int line = 0; text.size() < kInputBytes; ++line) {
        if (line % 60 == 0) text += (line % 300 == 0 ? "# Part " : "## Section ") + std::to_string(line) + "\n\n";
        for (int w = 0; w < 9; ++w) {
            state = state * 1103515245u + 12345u;
            if (w > 0) text += ' ';
            text += words[(state >> 16) % 20];
        }
        text += line % 3 == 2 ? ".\n\n" : "\n";
    }
    return text;
}

std::vector<zt::model::Element> load(const std::string& text) {
    auto path = std::filesystem::temp_directory_path() / ("zt-chunker-memory-" + std::to_string(getpid()) + ".md");
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    auto elements = zt::model::Element::from_list_dict(zt::loader::TXTLoader().load(path.string()));
    std::filesystem::remove(path);
    return elements;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Starts a measurement: the resident set's high-water mark is reset to the current resident set.
double start_rss_kib() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS");
}

void report(benchmark::State& state, std::size_t bytes, std::size_t before, double rss_before, std::size_t chunks) {
    state.counters["rss_above_start_MiB"] = (status_kib("VmHWM") - rss_before) / 1024;
    double above = static_cast<double>(peak_bytes.load() - before);
    state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_above_start_MiB"] = above / (1 << 20);
    state.counters["x_input"] = above / static_cast<double>(bytes);
    state.counters["chunks"] = static_cast<double>(chunks);
}

void run(benchmark::State& state, std::vector<zt::model::Element> (*make)(const std::string&)) {
    std::string text = guide_text();
    zt::chunker::StructuredElementChunker chunker;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t empty = live_bytes.load();
        auto elements = make(text);
        std::size_t before = live_bytes.load();
        state.counters["elements_MiB"] = static_cast<double>(before - empty) / (1 << 20);
        peak_bytes.store(before);
        double rss_before = start_rss_kib();
        state.ResumeTiming();
        auto chunks = chunker.chunk_elements(std::move(elements), {{"file_id", "f"}});
        state.PauseTiming();
        report(state, text.size(), before, rss_before, chunks.size());
        chunks.clear();
        state.ResumeTiming();
    }
}

void BM_ChunkTextFileMemory(benchmark::State& state) { run(state, load); }

// The dictionary form in and out, as a host hands the loader's result to chunk().
void BM_ChunkTextFileDictsMemory(benchmark::State& state) {
    std::string text = guide_text();
    zt::chunker::StructuredElementChunker chunker;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t empty = live_bytes.load();
        zt::Value elements = zt::model::Element::to_list_dict(load(text));
        std::size_t before = live_bytes.load();
        state.counters["elements_MiB"] = static_cast<double>(before - empty) / (1 << 20);
        peak_bytes.store(before);
        double rss_before = start_rss_kib();
        state.ResumeTiming();
        zt::Value chunks = chunker.chunk(elements, {{"file_id", "f"}});
        state.PauseTiming();
        report(state, text.size(), before, rss_before, chunks.size());
        chunks = nullptr;
        state.ResumeTiming();
    }
}

void BM_ChunkOneParagraphMemory(benchmark::State& state) {
    run(state, [](const std::string& text) {
        std::vector<zt::model::Element> elements;
        elements.emplace_back(text, zt::model::ElementMetadata("one.txt", "txt", "2024-01-01 00:00:00"),
                              "paragraph");
        return elements;
    });
}

}  // namespace

BENCHMARK(BM_ChunkTextFileMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkTextFileDictsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkOneParagraphMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
