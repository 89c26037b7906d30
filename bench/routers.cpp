// The three routers, each beside its yardstick:
// - LoaderRouter over 2,000 mixed files, routes per second, beside one `file --mime-type -b` run
//   over the same files (the whole run timed, process start included);
// - ParserRouter on a 50 MB element-list file, beside /usr/bin/python3 running json.load and a
//   key check per element (bench/routers_python.py, timed inside Python);
// - DownloaderRouter on addresses that its patterns settle (no probe), routes per second;
// - a .json element list loaded on default routing (the registry's loader_for, then the loader)
//   beside the loader alone, on the 50 MB element-list file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "zanth_tessel/loader/json/json_elements_loader.hpp"
#include "zanth_tessel/registry.hpp"
#include "zanth_tessel/wenra_router.hpp"

// POSIX leaves it to the program to declare environ; run() passes it to posix_spawnp so that the
// child gets this process's environment.
extern char** environ;

namespace {

namespace fsys = std::filesystem;
using zanth_tessel::Value;

// The length of 44 is passed because the bytes hold NULs, at which a plain literal would end. The
// RIFF size 0x24 is 36, the 44 bytes less the first 8, and the data chunk is empty.
const std::string kWav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0", 44);
// The literal is split after \x18 because the f of ftyp is a hex digit and would otherwise be read
// as part of the escape. As with kWav, the length (32) keeps the NULs.
const std::string kMp4("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32);

// The index goes into the text, so no two elements are alike, and it sets the page at 40 elements
// a page: i = 39 gives page 1 and i = 40 gives page 2.
Value element(int i) {
    return {{"text", "Paragraph " + std::to_string(i) + " of a long report, with enough words to look like text."},
            {"structure", "paragraph"},
            {"metadata", {{"source", "report.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"},
                          {"page_number", i / 40 + 1}, {"coordinates", Value::array({1.5, 2.25, 300.0, 12.0})}}}};
}

// 2,000 files of nine kinds, some settled by extension, most by content.
const std::vector<std::string>& mixed_files() {
    // Built on the first call and shared by BM_LoaderRouter and BM_FileMimeType. Both call this
    // before their timing loop, so that writing the files is not timed.
    static const std::vector<std::string> files = [] {
        fsys::path dir = fsys::temp_directory_path() / "zt_bench_routers_files";
        // Clears what an earlier run left, so that the directory holds just the files written
        // below.
        fsys::remove_all(dir);
        fsys::create_directories(dir);
        std::string png = zanth_tessel::fs::read_file(std::string(ZT_FIXTURES_DIR) + "/image/single.png");
        std::string elements = zanth_tessel::json::dumps(Value::array({element(0), element(1)}));
        // The .bin content starts with a NUL, so its length (5) is given; without it the string
        // would be empty. The entry with an empty suffix yields names such as f7.
        const std::pair<const char*, std::string> kinds[] = {
            {".pdf", "%PDF-1.4\n"}, {".csv", "a,b\n1,2\n"}, {".json", elements}, {".txt", "plain words\n"},
            {".png", png},          {".wav", kWav},          {".mp4", kMp4},      {"", "no extension, text\n"},
            {".bin", std::string("\x00\x01\x02\xFE\xFF", 5)},
        };
        std::vector<std::string> out;
        for (int i = 0; i < 2000; ++i) {
            // The divisor must stay equal to the number of entries in kinds. As 2000 = 9 * 222 +
            // 2, the first two kinds get 223 files and the others 222.
            const auto& [suffix, content] = kinds[i % 9];
            std::string path = (dir / ("f" + std::to_string(i) + suffix)).string();
            zanth_tessel::fs::write_file_atomic(path, content);
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

// Runs argv (no shell), its standard output into `output`; returns the exit status.
int run(std::vector<std::string> argv, const std::string& output) {
    // posix_spawnp wants pointers to mutable characters, hence argv taken by value. The pointers
    // refer into its strings, so argv must not change until the spawn has returned.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    // The argument array must end in a null pointer; that is how the child's argument count is
    // found.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 1. O_TRUNC drops the output of the previous iteration,
    // which uses the same path; standard error stays that of the benchmark.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Looks a bare name such as "file" up in PATH, while a name with a slash, such as
    // /usr/bin/python3, is used as it stands. Failure comes back as the return value, not through
    // errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With no child started there is nothing to wait for; the file actions have already been
    // destroyed, on this path too.
    if (rc != 0) return -1;
    int status = 0;
    // Blocks until the child ends, so that a timed call covers its whole run, and reaps it so that
    // iterations leave no zombies.
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, so callers need only test for a
    // value other than 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The router is made once, before the loop, so its construction is not timed; one iteration routes
// the whole list.
void BM_LoaderRouter(benchmark::State& state) {
    const auto& files = mixed_files();
    zanth_tessel::wenra_router::LoaderRouter router;
    for (auto _ : state)
        for (const auto& file : files) benchmark::DoNotOptimize(router.route({file}));
    // One item is one file, so the reported items per second are routes per second: 3 iterations
    // count as 6,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_LoaderRouter)->Unit(benchmark::kMillisecond);

// All the paths go into one command line, so process start is paid once per 2,000 files, not once
// per file.
void BM_FileMimeType(benchmark::State& state) {
    const auto& files = mixed_files();
    std::vector<std::string> argv = {"file", "--mime-type", "-b"};
    argv.insert(argv.end(), files.begin(), files.end());
    std::string output = (fsys::temp_directory_path() / "zt_bench_routers_file.out").string();
    for (auto _ : state)
        if (run(argv, output) != 0) state.SkipWithError("`file` did not run");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
// The work happens in a child process, whose CPU time the library does not count by default;
// wall-clock time is what makes the rate meaningful.
BENCHMARK(BM_FileMimeType)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file stays in the temporary directory and is used again by later runs if it is large enough.
// After a change to element(), delete it, or the old content is measured.
const std::string& element_file() {
    static const std::string path = [] {
        std::string file = (fsys::temp_directory_path() / "zt_bench_routers_elements.json").string();
        // 50 << 20 is 52,428,800 bytes. It is the least size, both for accepting an existing file
        // and for ending the loop below.
        constexpr std::uintmax_t kTarget = 50u << 20;
        if (!fsys::exists(file) || fsys::file_size(file) < kTarget) {
            std::string text = "[";
            // The size is tested before each element, so the last one carries the text past the
            // target and the array is always closed after a whole element.
            for (int i = 0; text.size() < kTarget; ++i) {
                if (i) text += ", ";
                text += zanth_tessel::json::dumps(element(i));
            }
            text += "]";
            zanth_tessel::fs::write_file_atomic(file, text);
        }
        return file;
    }();
    return path;
}

void BM_ParserRouter(benchmark::State& state) {
    const std::string& path = element_file();
    zanth_tessel::wenra_router::ParserRouter router;
    for (auto _ : state) {
        // Compared as text: a temporary Value on the right trips GCC 12's -Warray-bounds at -O3.
        zanth_tessel::Value route = router.route({path});
        const zanth_tessel::Value& type = route["parser_type"];
        // is_string() comes first so that get_ref is asked for a string only when the value holds
        // one.
        if (!type.is_string() || type.get_ref<const std::string&>() != "pdf_parser") state.SkipWithError("wrong route");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fsys::file_size(path)));
}
BENCHMARK(BM_ParserRouter)->Unit(benchmark::kMillisecond);

// The script's standard output goes to a file, from which the time it measured itself is read
// back.
void BM_PythonJsonLoad(benchmark::State& state) {
    const std::string& path = element_file();
    std::string output = (fsys::temp_directory_path() / "zt_bench_routers_python.out").string();
    std::string script = std::string(ZT_FIXTURES_DIR) + "/../../bench/routers_python.py";
    for (auto _ : state) {
        if (run({"/usr/bin/python3", script, path}, output) != 0) {
            state.SkipWithError("python3 did not run");
            // Leaves before the output is parsed, as after a failed run it may hold no number.
            break;
        }
        double ms = std::stod(zanth_tessel::fs::read_file(output));
        // SetIterationTime takes seconds and the script reports milliseconds: 850 becomes 0.85.
        state.SetIterationTime(ms / 1000.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fsys::file_size(path)));
}
// UseManualTime reports the time set in the loop, not that of the whole process; the fixed count
// starts Python just once.
BENCHMARK(BM_PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_JsonElementsLoaderAlone(benchmark::State& state) {
    const std::string& path = element_file();
    zanth_tessel::loader::JSONElementsLoader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load_elements(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fsys::file_size(path)));
}
BENCHMARK(BM_JsonElementsLoaderAlone)->Unit(benchmark::kMillisecond);

// loader_for is called inside the loop, on the same file as BM_JsonElementsLoaderAlone, so the
// difference between the two results is the cost of choosing and obtaining the loader.
void BM_JsonElementsDefaultRouting(benchmark::State& state) {
    const std::string& path = element_file();
    zanth_tessel::registry::LoaderRegistry loaders;
    for (auto _ : state) benchmark::DoNotOptimize(loaders.loader_for(path)->load_elements(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fsys::file_size(path)));
}
BENCHMARK(BM_JsonElementsDefaultRouting)->Unit(benchmark::kMillisecond);

void BM_DownloaderRouterPatterns(benchmark::State& state) {
    const std::vector<std::string> sources = {
        "https://www.youtube.com/watch?v=abc",          "https://youtu.be/abc",
        "https://drive.google.com/file/d/1AbC/view",    "https://drive.google.com/uc?id=1AbC&export=download",
        "https://docs.google.com/spreadsheets/d/x/edit", "example.com",
        "HTTPS://EXAMPLE.COM/",                          "/no/such/file.pdf",
    };
    zanth_tessel::wenra_router::DownloaderRouter router;
    for (auto _ : state)
        for (const auto& source : sources) benchmark::DoNotOptimize(router.route({source}));
    // Each iteration routes all eight sources, so the count is iterations * 8.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sources.size()));
}
BENCHMARK(BM_DownloaderRouterPatterns);

}  // namespace

BENCHMARK_MAIN();
