// One large file from an in-process local server, three ways: DirectFileURLDownloader, Debian's
// `curl -o` and python3-requests' iter_content(65536) into a file. Size in MiB from
// ZT_BENCH_DOWNLOAD_MIB (default 1024). Run with `nice`:
//   nice build/release/bench/bench_downloader
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"

// POSIX leaves this declaration to the program. run() passes it on so that child processes get
// this process's environment.
extern char** environ;

namespace {

std::size_t total_bytes() {
    // The variable is read again on each call. The server, the size check and the throughput all
    // rely on the same answer, so it must not change during a run. The shift turns MiB into bytes:
    // 1024 << 20 is 1,073,741,824.
    const char* mib = std::getenv("ZT_BENCH_DOWNLOAD_MIB");
    return static_cast<std::size_t>(mib ? std::atol(mib) : 1024) << 20;
}

// Serves /file: total_bytes() of a repeating pattern, with a Content-Length, in 256 KiB pieces.
class Server {
public:
    Server() : piece_(256 * 1024, 'x') {
        for (std::size_t i = 0; i < piece_.size(); ++i) piece_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            std::size_t size = total_bytes();
            res.set_content_provider(size, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Maps a file offset to a place in the repeating piece
                                         // and sends no further than the piece's end. Offset
                                         // 300,000 gives 37,856, leaving at most 224,288 bytes;
                                         // the library then asks again from the new offset.
                                         std::size_t at = offset % piece_.size();
                                         std::size_t n = std::min(length, piece_.size() - at);
                                         return sink.write(piece_.data() + at, n);
                                     });
        });
        // Binding comes before the thread starts, so the port is known and url() is valid once the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        // Stopping first makes listen_after_bind return; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

private:
    // Declared before server_, so it is destroyed after it; the handlers read it through `this`.
    std::string piece_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

Server& server() {
    static Server instance;
    return instance;
}

// The name depends only on the process id and creating an existing directory is no error, so
// repeated calls give the same directory.
std::filesystem::path scratch() {
    auto dir = std::filesystem::temp_directory_path() / ("bench_downloader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

long peak_rss_kib(int who) {
    // On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is
    // freed.
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Runs argv to completion; false when it failed.
bool run(std::vector<std::string> args) {
    // The pointers refer to the strings in `args`, which is a by-value copy and so writable and
    // alive until the child ends. The list needs its closing null, and `args` must hold at least
    // the program name.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void finish(benchmark::State& state, const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A short or missing file marks the benchmark as failed. The file is then removed, so the next
    // iteration writes a new one.
    if (ec || size != total_bytes()) state.SkipWithError("wrong size written");
    std::filesystem::remove(file, ec);
}

void BM_DirectFileURLDownloader(benchmark::State& state) {
    auto dir = scratch() / "direct";
    std::string url = server().url();
    std::filesystem::path written;
    for (auto _ : state) {
        zanth_tessel::downloader::DirectFileURLDownloader downloader;
        written = downloader.download(url, dir.string(), {{"extension", ".bin"}}).at(0);
        state.PauseTiming();
        finish(state, written);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total_bytes()) * state.iterations());
    // The server runs in this process too, so its memory is part of this peak.
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF)) / 1024;
}

void BM_curl(benchmark::State& state) {
    auto file = scratch() / "curl.bin";
    for (auto _ : state) {
        if (!run({"curl", "-s", "-o", file.string(), server().url()})) state.SkipWithError("curl failed");
        state.PauseTiming();
        finish(state, file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total_bytes()) * state.iterations());
}

void BM_python_requests(benchmark::State& state) {
    auto file = scratch() / "requests.bin";
    // With -c, sys.argv[0] is "-c", so the URL is argv[1] and the file argv[2]. An HTTP error
    // raises, which makes run() return false.
    const std::string script =
        "import sys, requests\n"
        "with requests.get(sys.argv[1], stream=True) as r, open(sys.argv[2], 'wb') as f:\n"
        "    r.raise_for_status()\n"
        "    for chunk in r.iter_content(65536):\n"
        "        f.write(chunk)\n";
    for (auto _ : state) {
        if (!run({"/usr/bin/python3", "-c", script, server().url(), file.string()}))
            state.SkipWithError("python3-requests failed");
        state.PauseTiming();
        finish(state, file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total_bytes()) * state.iterations());
}

// Wall-clock time is needed because curl and Python work in child processes. By default, three
// iterations move 3 GiB per benchmark.
BENCHMARK(BM_DirectFileURLDownloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_python_requests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Runs after the last benchmark, as all of them write below this directory.
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}
