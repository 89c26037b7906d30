// Delimited-text loading of a generated 50 MB file, in MB/s: the reader alone (decode + csv
// rules) and the whole PandasLoader (sniffing, reading, Markdown, raw_table, element).
// BM_PandasLoaderPeak loads once in a child process and reports its peak resident memory as a
// multiple of the file's size; BM_PandasLoaderPeakLongNote does the same for the file with one
// note of 5,100 characters on row 1000, whose column is then padded to the width cap. Compare with bench/delimited_text_python.py on the same file
// (Python's csv reader, and the data-frame path: read_csv, to_markdown, values).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "formats/frame/csv_reader.hpp"
#include "formats/text/text_decoding.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/csv/pandas_loader.hpp"

namespace {

constexpr std::size_t kTargetBytes = 50u << 20;

// Rows of mixed cells: integers, decimals, words, an occasional quoted field with a comma; with
// `long_note`, row 1000's note is 5,100 characters long.
std::string generate_csv(bool long_note) {
    std::mt19937 random(42);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::string out = "id,name,amount,ratio,note\n";
    out.reserve(kTargetBytes + 256);
    for (std::size_t row = 0; out.size() < kTargetBytes; ++row) {
        out += std::to_string(row);
        out += ',';
        out += words[random() % 8];
        out += ',';
        out += std::to_string(random() % 100000);
        out += ',';
        out += std::to_string((random() % 10000) / 100.0);
        out += ',';
        if (long_note && row == 1000) out += std::string(5'100, 'n');
        else if (row % 10 == 0) out += "\"said \"\"hi\"\", then left\"";
        else out += words[random() % 8];
        out += '\n';
    }
    return out;
}

std::string make_bench_file(const char* name, bool long_note) {
    std::string file = (std::filesystem::temp_directory_path() / name).string();
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) < kTargetBytes)
        zanth_tessel::fs::write_file_atomic(file, generate_csv(long_note));
    std::fprintf(stderr, "bench file: %s\n", file.c_str());
    return file;
}

const std::string& bench_file() {
    static const std::string path = make_bench_file("zt_bench_delimited_text.csv", false);
    return path;
}

const std::string& long_note_file() {
    static const std::string path = make_bench_file("zt_bench_delimited_text_long_note.csv", true);
    return path;
}

// One load of `path` in a forked child: its peak resident set is the loader's.
void measure_peak(benchmark::State& state, const std::string& path) {
    double bytes = static_cast<double>(std::filesystem::file_size(path));
    double peak = 0;
    for (auto _ : state) {
        pid_t child = ::fork();
        if (child == 0) {
            zanth_tessel::loader::PandasLoader loader;
            auto elements = loader.load(path, nullptr, {{"header", 0}});
            benchmark::DoNotOptimize(elements.size());
            ::_exit(0);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    }
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["peak_x_file"] = peak / bytes;
}

// Registered first, so that they run before the other benchmarks leave freed memory resident in
// this process's heap.
void BM_PandasLoaderPeak(benchmark::State& state) { measure_peak(state, bench_file()); }
BENCHMARK(BM_PandasLoaderPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PandasLoaderPeakLongNote(benchmark::State& state) { measure_peak(state, long_note_file()); }
BENCHMARK(BM_PandasLoaderPeakLongNote)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadCsv(benchmark::State& state) {
    const std::string& path = bench_file();
    std::size_t bytes = std::filesystem::file_size(path);
    zanth_tessel::frame::CsvOptions options;
    options.header = 0;
    for (auto _ : state) {
        auto frame = zanth_tessel::frame::read_csv(
            zanth_tessel::text::decode_text(zanth_tessel::fs::read_file(path), "utf-8"), options);
        benchmark::DoNotOptimize(frame.row_count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PandasLoader(benchmark::State& state) {
    const std::string& path = bench_file();
    std::size_t bytes = std::filesystem::file_size(path);
    zanth_tessel::loader::PandasLoader loader;
    for (auto _ : state) {
        auto elements = loader.load(path, nullptr, {{"header", 0}});
        benchmark::DoNotOptimize(elements.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PandasLoader)->Unit(benchmark::kMillisecond)->Iterations(2);


}  // namespace

BENCHMARK_MAIN();
