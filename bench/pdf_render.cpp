// The page-dictionary side of the PDF support on the 100-page fixture and a 1,000-page file made
// of ten copies of it: MuPDF's own structured text with the text dictionary's flags (the
// yardstick), read_text_dict, python3-fitz's get_text("dict"); PyMuPDFSpanLoader in spans/s
// beside a span loader over python3-fitz; PyMuPDFLoader; TabulaLoader; 150 dpi PNG pages beside
// get_pixmap().tobytes("png"). Python runs are timed inside Python (no interpreter start-up).
// The *_PeakRSS runs read a whole file in a child process and report how far its memory grows
// beyond what it starts with, which should not depend on the page count (beyond the result).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

const std::string& file_for(const benchmark::State& state) { return state.range(0) == 100 ? kHundred : thousand_pages(); }

void per_page(benchmark::State& state) {
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate);
}

void BM_MuPDFStructuredText(benchmark::State& state) {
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
    for (auto _ : state) read_all_dicts(file_for(state));
    per_page(state);
}

// Runs the python3-fitz script; false (and the benchmark skipped) when it cannot run.
bool run_python(benchmark::State& state, const char* mode, double& count) {
    const std::string command = "/usr/bin/python3 '" + kScript + "' " + mode + " '" + file_for(state) + "'";
    double seconds = 0;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf", &seconds, &count) != 2) {
        if (pipe != nullptr) pclose(pipe);
        state.SkipWithError("python3-fitz is not available");
        return false;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    return true;
}

void BM_fitz_get_text_dict(benchmark::State& state) {
    double count = 0;
    for (auto _ : state)
        if (!run_python(state, "dict", count)) return;
    per_page(state);
}

void BM_PyMuPDFSpanLoader(benchmark::State& state) {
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
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::loader::PyMuPDFLoader().load(file_for(state)));
    per_page(state);
}

void BM_TabulaLoader(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::loader::TabulaLoader().load(file_for(state)));
    per_page(state);
}

void BM_RenderPng150(benchmark::State& state) {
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

// How far a child that runs `work` once grows beyond the memory it starts with (the parent's).
template <class Work>
void peak_rss(benchmark::State& state, Work work) {
    const std::string path = file_for(state);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const long start = resident_kib();
            work(path);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const long growth = usage.ru_maxrss - start;
            if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
            _exit(0);
        }
        close(fds[1]);
        long growth = 0;
        if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        state.counters["growth_MiB"] = static_cast<double>(growth) / 1024.0;
    }
}

void BM_ReadTextDict_PeakRSS(benchmark::State& state) { peak_rss(state, read_all_dicts); }

void BM_TabulaLoader_PeakRSS(benchmark::State& state) {
    peak_rss(state, [](const std::string& path) { benchmark::DoNotOptimize(zanth_tessel::loader::TabulaLoader().load(path)); });
}

void BM_RenderPng150_PeakRSS(benchmark::State& state) {
    peak_rss(state, [](const std::string& path) {
        zanth_tessel::formats::pdf::PageReader reader(path);
        for (int i = 0; i < reader.page_count(); ++i) benchmark::DoNotOptimize(reader.render_png(i, 150));
    });
}

#define PAGES ->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
#define ONCE ->Iterations(1)
BENCHMARK(BM_MuPDFStructuredText) PAGES;
BENCHMARK(BM_ReadTextDict) PAGES;
BENCHMARK(BM_fitz_get_text_dict) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_PyMuPDFSpanLoader) PAGES;
BENCHMARK(BM_fitz_span_loader) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_PyMuPDFLoader) PAGES;
BENCHMARK(BM_TabulaLoader) PAGES;
BENCHMARK(BM_RenderPng150) PAGES ONCE;
BENCHMARK(BM_fitz_png150) PAGES->UseManualTime() ONCE;
BENCHMARK(BM_ReadTextDict_PeakRSS) PAGES ONCE;
BENCHMARK(BM_TabulaLoader_PeakRSS) PAGES ONCE;
BENCHMARK(BM_RenderPng150_PeakRSS) PAGES ONCE;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (thousand_pages().empty()) std::fprintf(stderr, "python3-fitz cannot write the 1,000-page file\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
