// Chunking the parsed elements of a long text document with the default structured element
// chunker: throughput in bytes of element text per second, at 500 to 2,000 pages, and for one
// paragraph of 8 to 64 MB, so that the runs show whether time grows linearly with the input.
#include <benchmark/benchmark.h>

#include <string>

#include "support/value.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"

namespace zt = zanth_tessel;

namespace {

// A page of a text document as the plain-text parser leaves it: a heading every tenth page and
// paragraphs of ordinary sentences, about 3,000 characters per page.
zt::Value document(int pages, std::size_t* bytes) {
    static const char* const words[] = {"the", "chunker", "splits", "long", "documents", "into", "pieces",
                                        "that", "keep", "their", "headings", "and", "neighbours", "of",
                                        "retrieval", "text", "with", "overlap", "between", "sections"};
    zt::Value elements = zt::Value::array();
    *bytes = 0;
    unsigned state = 7;
    auto add = [&](std::string text, const char* structure) {
        *bytes += text.size();
        elements.push_back({{"text", std::move(text)},
                            {"structure", structure},
                            {"metadata",
                             {{"source", "book.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}});
    };
    for (int page = 0; page < pages; ++page) {
        if (page % 10 == 0) add("Chapter " + std::to_string(page / 10 + 1), page % 50 == 0 ? "heading 1" : "heading 2");
        for (int paragraph = 0; paragraph < 6; ++paragraph) {
            std::string text;
            while (text.size() < 480) {
                for (int w = 0; w < 12; ++w) {
                    state = state * 1103515245u + 12345u;
                    if (w > 0) text += ' ';
                    text += words[(state >> 16) % 20];
                }
                text += (state & 1) ? ". " : ", ";
            }
            text.pop_back();
            add(std::move(text), "paragraph");
        }
    }
    return elements;
}

void BM_ChunkTextDocument(benchmark::State& state) {
    std::size_t bytes = 0;
    zt::Value elements = document(static_cast<int>(state.range(0)), &bytes);
    zt::chunker::StructuredElementChunker chunker;
    std::size_t chunks = 0;
    for (auto _ : state) {
        zt::Value result = chunker.chunk(elements);
        chunks = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// One paragraph of state.range(0) MB of sentences: every chunk comes from the same element.
void BM_ChunkOneParagraph(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::string text;
    text.reserve(bytes + 64);
    unsigned seed = 3;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        text += (seed >> 16) % 7 == 0 ? "and so the sentence ends. " : "words of a long paragraph ";
    }
    zt::Value elements = zt::Value::array();
    elements.push_back({{"text", std::move(text)},
                        {"structure", "paragraph"},
                        {"metadata", {{"source", "one.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}});
    zt::chunker::StructuredElementChunker chunker;
    std::size_t chunks = 0;
    for (auto _ : state) {
        zt::Value result = chunker.chunk(elements);
        chunks = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["chunks"] = static_cast<double>(chunks);
}

}  // namespace

BENCHMARK(BM_ChunkOneParagraph)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkTextDocument)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
