// Google Docs JSON loading of a generated 500-page document and the Azure layout mapping of a
// generated 500-page analyze result, in MB/s of JSON and elements/s. `bench_service_loaders
// --dump DIR` writes both inputs and exits, so scripts/bench-service-loaders can time Python's
// json module walking the same files beside them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_loader.hpp"

namespace zt = zanth_tessel;

namespace {

// Sizes both inputs. The Google document gets 500 headings, 4,000 body paragraphs and 100 tables;
// the Azure result gets 6,000 paragraphs and 100 tables.
constexpr int kPages = 500;

// The number keeps the paragraphs distinct; callers derive it from the page and the position on
// it.
std::string sentence(int i) {
    return "Paragraph " + std::to_string(i) + " of the generated report keeps ordinary words in ordinary order.";
}

// Builds body.content as one flat list. It has no page objects: a "page" here is a heading, eight
// paragraphs and, on some, a table.
zt::Value google_document() {
    // Wraps text as a paragraph with a single text run, ending in a newline as paragraphs in the
    // Docs format do. Table cells are built with it too, since a cell holds a content list of its
    // own.
    auto para = [](const std::string& text, const char* style) {
        return zt::Value{{"paragraph",
                          {{"paragraphStyle", {{"namedStyleType", style}}},
                           {"elements", zt::Value::array({{{"textRun", {{"content", text + "\n"}}}}})}}}};
    };
    zt::Value content = zt::Value::array();
    for (int page = 0; page < kPages; ++page) {
        content.push_back(para("Section " + std::to_string(page + 1), "HEADING_1"));
        for (int p = 0; p < 8; ++p) content.push_back(para(sentence(page * 8 + p), "NORMAL_TEXT"));
        // Pages count from 0 here, so tables fall on 0, 5, ... 495, which makes 100.
        if (page % 5 == 0) {
            zt::Value rows = zt::Value::array();
            for (int r = 0; r < 5; ++r) {
                zt::Value cells = zt::Value::array();
                for (int c = 0; c < 4; ++c)
                    cells.push_back({{"content", zt::Value::array({para("r" + std::to_string(r) + "c" + std::to_string(c), "NORMAL_TEXT")})}});
                rows.push_back({{"tableCells", cells}});
            }
            // The "rows" value repeats the bound of the row loop above; change both together.
            content.push_back({{"table", {{"rows", 5}, {"tableRows", rows}}}});
        }
    }
    return {{"title", "Generated"}, {"documentId", "bench"}, {"body", {{"content", content}}}};
}

zt::Value azure_result() {
    // The polygon lists x, y pairs for four corners, going round from (1, top) over (7, top) to
    // (7, top + 0.4) and (1, top + 0.4).
    auto region = [](int page, double top) {
        return zt::Value::array({{{"pageNumber", page}, {"polygon", zt::Value::array({1.0, top, 7.0, top, 7.0, top + 0.4, 1.0, top + 0.4})}}});
    };
    zt::Value paragraphs = zt::Value::array(), tables = zt::Value::array();
    // Pages count from 1, as the value goes straight into pageNumber; tables therefore fall on 5,
    // 10, ... 500, again 100.
    for (int page = 1; page <= kPages; ++page) {
        // Tops step by 0.6 from 1 to 7.6 while a region is 0.4 high, so paragraphs on a page do
        // not overlap one another.
        for (int p = 0; p < 12; ++p)
            paragraphs.push_back({{"content", sentence(page * 12 + p)}, {"boundingRegions", region(page, 1 + p * 0.6)}});
        if (page % 5 == 0) {
            zt::Value cells = zt::Value::array();
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 4; ++c)
                    cells.push_back({{"rowIndex", r}, {"columnIndex", c}, {"content", "r" + std::to_string(r) + "c" + std::to_string(c)}});
            // rowCount and columnCount must agree with the loop bounds above, from which rowIndex
            // 0 to 4 and columnIndex 0 to 3 come.
            tables.push_back({{"rowCount", 5}, {"columnCount", 4}, {"cells", cells}, {"boundingRegions", region(page, 1)}});
        }
    }
    return {{"paragraphs", paragraphs}, {"tables", tables}};
}

// Writes the file on every call, so callers keep the returned path in a static to write it once.
std::string temp_file(const std::string& name, const zt::Value& value) {
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    zt::fs::write_file_atomic(path, zt::json::dumps(value));
    return path;
}

void BM_GoogleDocsJSONLoader(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the document from being generated again each time.
    static const std::string path = temp_file("zt-bench-google-doc.json", google_document());
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    zt::loader::GoogleDocsJSONLoader loader;
    std::size_t elements = 0;
    for (auto _ : state) elements = loader.load(path).size();
    // An iteration-invariant rate is multiplied by the iterations and divided by the time, so the
    // value given is that of one iteration. Megabytes are decimal here (1e6 bytes).
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Holds the count from the last iteration, which stands for each of them because the input
    // does not change.
    state.counters["elements/s"] = benchmark::Counter(double(elements), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GoogleDocsJSONLoader)->Unit(benchmark::kMillisecond);

void BM_AzureLayoutMapping(benchmark::State& state) {
    static const zt::Value raw = azure_result();
    // The size the result would have as JSON text, worked out only for the MB/s figure. The loader
    // is handed the value itself, so no parsing of that text is timed.
    static const double bytes = static_cast<double>(zt::json::dumps(raw).size());
    zt::loader::AzureAIDocumentIntelligenceLoader loader("http://127.0.0.1:1", "unused");
    const std::string pdf = std::string(ZT_FIXTURES_DIR) + "/pdf/table.pdf";
    std::size_t elements = 0;
    const zt::Kwargs options{{"raw_output", raw}};  // the caller's stored result, made once
    for (auto _ : state) elements = loader.load(pdf, nullptr, options).size();
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["elements/s"] = benchmark::Counter(double(elements), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AzureLayoutMapping)->Unit(benchmark::kMillisecond);

// Floors: what the loaders cannot go below while their input and output are JSON values. The
// Google Docs file read and parsed into a value (and freed); a copy of the Azure mapping's
// element list (made and freed), the least its result costs to build.
void BM_GoogleDocsParseFloor(benchmark::State& state) {
    // Writes the same file as BM_GoogleDocsJSONLoader through a static of its own, so that this
    // benchmark also works when a filter selects it alone.
    static const std::string path = temp_file("zt-bench-google-doc.json", google_document());
    // The text and the parsed value are temporaries that die at the end of this statement, which
    // puts their release inside the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(zt::json::loads(zt::fs::read_file(path)).size());
}
BENCHMARK(BM_GoogleDocsParseFloor)->Unit(benchmark::kMillisecond);

void BM_AzureResultCopyFloor(benchmark::State& state) {
    zt::loader::AzureAIDocumentIntelligenceLoader loader("http://127.0.0.1:1", "unused");
    // The mapping runs once, before the loop; only copies of its result are timed.
    const zt::Value result = loader.load(std::string(ZT_FIXTURES_DIR) + "/pdf/table.pdf", nullptr, {{"raw_output", azure_result()}});
    for (auto _ : state) {
        // Declared inside the loop so that each iteration both makes and frees the copy.
        zt::Value copy = result;
        benchmark::DoNotOptimize(copy.size());
    }
}
BENCHMARK(BM_AzureResultCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

// Takes the place of BENCHMARK_MAIN so that --dump is handled before the library parses the
// arguments. It is recognised only as the first of exactly two arguments; anything else goes on to
// the benchmarks.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
        zt::fs::write_file_atomic(std::string(argv[2]) + "/google_doc.json", zt::json::dumps(google_document()));
        zt::fs::write_file_atomic(std::string(argv[2]) + "/azure_result.json", zt::json::dumps(azure_result()));
        return 0;
    }
    // Must come before the run, as it reads the library's own flags, such as filters, and removes
    // them from argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
