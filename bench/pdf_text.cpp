// Pages per second on a 100-page PDF: PDFMinerLoader; text plus tables (PDFMinerLoader then
// PDFPlumberLoader or TextInjectPDFPlumberLoader) called one after the other, each reading the
// file, and run as a PipelineLoader, whose loaders share one reading; MuPDF's own
// structured-text extraction (what `mutool draw -F stext` does, without process start); the
// `mutool draw -F stext` program itself, run once per iteration (process start and its XML
// output to /dev/null included, timed by the wall clock); and
// pdfminer.six's extract_pages (run by /usr/bin/python3, timed inside Python so that interpreter
// start-up is not counted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mupdf_stext.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

namespace {

const std::string kPdf = std::string(ZT_FIXTURES_DIR) + "/pdf/hundred_pages.pdf";
constexpr int kPages = 100;

void set_pages(benchmark::State& state) {
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                   benchmark::Counter::kIsRate);
}

void BM_PDFMinerLoader(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::loader::PDFMinerLoader().load(kPdf));
    set_pages(state);
}

void BM_PDFMinerLoader_PDFPlumberLoader(benchmark::State& state) {
    for (auto _ : state) {
        const auto text = zanth_tessel::loader::PDFMinerLoader().load(kPdf);
        benchmark::DoNotOptimize(zanth_tessel::loader::PDFPlumberLoader().load(kPdf, text));
    }
    set_pages(state);
}

template <class TableLoader>
void BM_Pipeline(benchmark::State& state) {
    zanth_tessel::loader::PipelineLoader pipeline;
    pipeline.add_loader(std::make_shared<zanth_tessel::loader::PDFMinerLoader>());
    pipeline.add_loader(std::make_shared<TableLoader>());
    for (auto _ : state) benchmark::DoNotOptimize(pipeline.load(kPdf));
    set_pages(state);
}

void BM_PDFMinerLoader_TextInjectPDFPlumberLoader(benchmark::State& state) {
    for (auto _ : state) {
        const auto text = zanth_tessel::loader::PDFMinerLoader().load(kPdf);
        benchmark::DoNotOptimize(zanth_tessel::loader::TextInjectPDFPlumberLoader().load(kPdf, text));
    }
    set_pages(state);
}

void BM_MuPDFStructuredText(benchmark::State& state) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    for (auto _ : state) {
        mupdf_structured_text(ctx, kPdf.c_str());
    }
    fz_drop_context(ctx);
    set_pages(state);
}

void BM_mutool_draw_stext(benchmark::State& state) {
    const std::string command = "mutool draw -q -F stext -o /dev/null '" + kPdf + "' 2>/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mutool is not available");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    set_pages(state);
}

void BM_pdfminer_extract_pages(benchmark::State& state) {
    const std::string command = "/usr/bin/python3 '" + std::string(ZT_FIXTURES_DIR) + "/../../bench/pdf_text_pdfminer.py' '" + kPdf + "'";
    for (auto _ : state) {
        double seconds = 0;
        int pages = 0;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lf %d", &seconds, &pages) != 2) {
            if (pipe != nullptr) pclose(pipe);
            state.SkipWithError("python3-pdfminer is not available");
            return;
        }
        pclose(pipe);
        state.SetIterationTime(seconds);
    }
    set_pages(state);
}

BENCHMARK(BM_PDFMinerLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PDFMinerLoader_PDFPlumberLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline<zanth_tessel::loader::PDFPlumberLoader>)->Name("BM_Pipeline_PDFMiner_PDFPlumber")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PDFMinerLoader_TextInjectPDFPlumberLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline<zanth_tessel::loader::TextInjectPDFPlumberLoader>)->Name("BM_Pipeline_PDFMiner_TextInject")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuPDFStructuredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mutool_draw_stext)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_pdfminer_extract_pages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
