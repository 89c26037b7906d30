// The page-dictionary side of the PDF support on the 100-page fixture, a 1,000-page file made
// of ten copies of it and (argument 0) the document named by the environment variable
// ZT_BENCH_PDF: MuPDF's own structured text with the text dictionary's flags (the yardstick),
// read_text_dict, python3-fitz's get_text("dict"); PyMuPDFSpanLoader in spans/s beside a span
// loader over python3-fitz, and PyMuPDFLoader beside a block loader over it (both keeping every
// element, as loaders return them); TabulaLoader; 150 dpi PNG pages beside
// get_pixmap().tobytes("png"). Python runs are timed inside Python (no interpreter start-up).
// The *_PeakRSS runs read a whole file in a child process (the Python ones in the script) and
// report how far its memory grows beyond what it starts with.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/pdf/page_reader.hpp"
#include "zanth_tessel/loader/pdf.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

namespace {

const std::string kHundred = std::string(ZT_FIXTURES_DIR) + "/pdf/hundred_pages.pdf";
const std::string kScript = std::string(ZT_FIXTURES_DIR) + "/../../bench/pdf_render_fitz.py";

// The 1,000-page file, written once per run by python3-fitz (ten copies of the fixture).
const std::string& thousand_pages() {
    static const std::string path = [] {
        const std::string out = (std::filesystem::temp_directory_path() /
                                 ("zt_bench_thousand_" + std::to_string(::getpid()) + ".pdf")).string();
        const std::string command = "/usr/bin/python3 -c \"import fitz,sys; src=fitz.open(sys.argv[1]); d=fitz.open(); "
                                    "[d.insert_pdf(src) for _ in range(10)]; d.save(sys.argv[2])\" '" +
                                    kHundred + "' '" + out + "'";
        if (std::system(command.c_str()) != 0) return std::string();
        std::atexit([] { std::filesystem::remove(thousand_pages()); });
        return out;
    }();
    return path;
}

const std::string& named_file() {
    static const std::string path = std::getenv("ZT_BENCH_PDF") != nullptr ? std::getenv("ZT_BENCH_PDF") : "";
    return path;
}

const std::string& file_for(const benchmark::State& state) {
    if (state.range(0) == 0) return named_file();
    return state.range(0) == 100 ? kHundred : thousand_pages();
}

// False (and the benchmark skipped) for argument 0 without ZT_BENCH_PDF.
bool have_file(benchmark::State& state) {
    if (!file_for(state).empty()) return true;
    state.SkipWithError("ZT_BENCH_PDF names no file");
    return false;
}

void per_page(benchmark::State& state) {
    if (file_for(state).empty()) return;
    const double pages = state.range(0) != 0
                             ? static_cast<double>(state.range(0))
                             : zanth_tessel::formats::pdf::PageReader(named_file()).page_count();
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pages,
                                                   benchmark::Counter::kIsRate);
}

void BM_MuPDFStructuredText(benchmark::State& state) {
    if (!have_file(state)) return;
    const std::string& path = file_for(state);
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_stext_options options{};
    options.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_IMAGES |
                    FZ_STEXT_MEDIABOX_CLIP;
    for (auto _ : state) {
        fz_document* doc = fz_open_document(ctx, path.c_str());
        const int n = fz_count_pages(ctx, doc);
        for (int i = 0; i < n; ++i) {
            fz_page* page = fz_load_page(ctx, doc, i);
            fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, &options);
            benchmark::DoNotOptimize(text);
            fz_drop_stext_page(ctx, text);
            fz_drop_page(ctx, page);
        }
        fz_drop_document(ctx, doc);
    }
    fz_drop_context(ctx);
    per_page(state);
}

void read_all_dicts(const std::string& path) {
    zanth_tessel::formats::pdf::PageReader reader(path);
    for (int i = 0; i < reader.page_count(); ++i) benchmark::DoNotOptimize(reader.read_text_dict(i));
}

void BM_ReadTextDict(benchmark::State& state) {
    if (!have_file(state)) return;
    for (auto _ : state) read_all_dicts(file_for(state));
    per_page(state);
}

// Runs the python3-fitz script; false (and the benchmark skipped) when it cannot run.
bool run_python(benchmark::State& state, const char* mode, double& count, double* growth_mib = nullptr) {
    if (!have_file(state)) return false;
    const std::string command = "/usr/bin/python3 '" + kScript + "' " + mode + " '" + file_for(state) + "'";
    double seconds = 0, growth = 0;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %lf", &seconds, &count, &growth) != 3) {
        if (pipe != nullptr) pclose(pipe);
        state.SkipWithError("python3-fitz is not available");
        return false;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    if (growth_mib != nullptr) *growth_mib = growth;
    return true;
}

void BM_fitz_get_text_dict(benchmark::State& state) {
    double count = 0;
    for (auto _ : state)
        if (!run_python(state, "dict", count)) return;
    per_page(state);
}

void BM_PyMuPDFSpanLoader(benchmark::State& state) {
    if (!have_file(state)) return;
    double spans = 0;
    for (auto _ : state) {
        const auto elements = zanth_tessel::loader::PyMuPDFSpanLoader().load(file_for(state));
        spans += static_cast<double>(elements.size());
    }
    state.counters["spans/s"] = benchmark::Counter(spans, benchmark::Counter::kIsRate);
}

void BM_fitz_span_loader(benchmark::State& state) {
    double spans = 0;
    for (auto _ : state) {
        double count = 0;
        if (!run_python(state, "spans", count)) return;
        spans += count;
    }
    state.counters["spans/s"] = benchmark::Counter(spans, benchmark::Counter::kIsRate);
}

void BM_PyMuPDFLoader(benchmark::State& state) {
    if (!have_file(state)) return;
    double blocks = 0;
    for (auto _ : state) blocks += static_cast<double>(zanth_tessel::loader::PyMuPDFLoader().load(file_for(state)).size());
    state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
}

void BM_fitz_block_loader(benchmark::State& state) {
    double blocks = 0;
    for (auto _ : state) {
        double count = 0;
        if (!run_python(state, "blocks", count)) return;
        blocks += count;
    }
    state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
}

void BM_TabulaLoader(benchmark::State& state) {
    if (!have_file(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::loader::TabulaLoader().load(file_for(state)));
    per_page(state);
}

void BM_RenderPng150(benchmark::State& state) {
    if (!have_file(state)) return;
    for (auto _ : state) {
        zanth_tessel::formats::pdf::PageReader reader(file_for(state));
        for (int i = 0; i < reader.page_count(); ++i) benchmark::DoNotOptimize(reader.render_png(i, 150));
    }
    per_page(state);
}

void BM_fitz_png150(benchmark::State& state) {
    double count = 0;
    for (auto _ : state)
        if (!run_python(state, "png", count)) return;
    per_page(state);
}

// The resident size of this process in KiB.
long resident_kib() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The work a fresh process measures: reading every dictionary, a loader, or the page pictures.
void peak_work(const std::string& mode, const std::string& path) {
    using namespace zanth_tessel::loader;
    if (mode == "dicts") read_all_dicts(path);
    else if (mode == "spans") benchmark::DoNotOptimize(PyMuPDFSpanLoader().load(path));
    else if (mode == "blocks") benchmark::DoNotOptimize(PyMuPDFLoader().load(path));
    else if (mode == "tables") benchmark::DoNotOptimize(TabulaLoader().load(path));
    else {
        zanth_tessel::formats::pdf::PageReader reader(path);
        for (int i = 0; i < reader.page_count(); ++i) benchmark::DoNotOptimize(reader.render_png(i, 150));
    }
}

// How far a fresh run of this program doing `mode` once grows beyond the memory it starts with.
// A new process rather than a fork: the parent's heap and threads (the picture library's pool)
// would otherwise be inherited, hiding growth or waiting on threads the child does not have.
void peak_rss(benchmark::State& state, const char* mode) {
    if (!have_file(state)) return;
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --zt-peak " + mode + " '" +
                                file_for(state) + "'";
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        long growth = -1;
        if (pipe == nullptr || std::fscanf(pipe, "%ld", &growth) != 1) growth = -1;
        if (pipe != nullptr) pclose(pipe);
        state.counters["growth_MiB"] = static_cast<double>(growth) / 1024.0;
    }
}

// The child side of peak_rss: prints its growth in KiB.
int run_peak(const std::string& mode, const std::string& path) {
    const long start = resident_kib();
    peak_work(mode, path);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss - start);
    return 0;
}

void BM_ReadTextDict_PeakRSS(benchmark::State& state) { peak_rss(state, "dicts"); }
void BM_PyMuPDFSpanLoader_PeakRSS(benchmark::State& state) { peak_rss(state, "spans"); }
void BM_PyMuPDFLoader_PeakRSS(benchmark::State& state) { peak_rss(state, "blocks"); }
void BM_TabulaLoader_PeakRSS(benchmark::State& state) { peak_rss(state, "tables"); }
void BM_RenderPng150_PeakRSS(benchmark::State& state) { peak_rss(state, "pictures"); }

// The Python runs measure their own growth.
void python_peak_rss(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        double count = 0, growth = 0;
        if (!run_python(state, mode, count, &growth)) return;
        state.counters["growth_MiB"] = growth;
    }
}

void BM_fitz_span_loader_PeakRSS(benchmark::State& state) { python_peak_rss(state, "spans"); }
void BM_fitz_block_loader_PeakRSS(benchmark::State& state) { python_peak_rss(state, "blocks"); }

#define PAGES ->Arg(100)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond)
#define ONCE ->Iterations(1)
BENCHMARK(BM_MuPDFStructuredText) PAGES;
BENCHMARK(BM_ReadTextDict) PAGES;
BENCHMARK(BM_fitz_get_text_dict) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_PyMuPDFSpanLoader) PAGES;
BENCHMARK(BM_fitz_span_loader) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_PyMuPDFLoader) PAGES;
BENCHMARK(BM_fitz_block_loader) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_TabulaLoader) PAGES;
BENCHMARK(BM_RenderPng150) PAGES ONCE;
BENCHMARK(BM_fitz_png150) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_ReadTextDict_PeakRSS) PAGES ONCE;
BENCHMARK(BM_PyMuPDFSpanLoader_PeakRSS) PAGES ONCE;
BENCHMARK(BM_fitz_span_loader_PeakRSS) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_PyMuPDFLoader_PeakRSS) PAGES ONCE;
BENCHMARK(BM_fitz_block_loader_PeakRSS) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_TabulaLoader_PeakRSS) PAGES ONCE;
BENCHMARK(BM_RenderPng150_PeakRSS) PAGES ONCE;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--zt-peak") return run_peak(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (thousand_pages().empty()) std::fprintf(stderr, "python3-fitz cannot write the 1,000-page file\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
