// The HTTP client's own cost per request and per byte, against in-process local servers (plain
// and TLS): many small replies on one session, with a length and chunked, and one large body
// streamed to a sink, with a length and chunked. The CPU column is the calling thread's, so it
// counts the client and libcurl, not the server; fixed iteration counts let `perf stat -e
// instructions:u` of one benchmark compare two builds. Run with `nice`:
//   nice build/release/bench/bench_http_client --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

// Runs a plain and a TLS server on threads of this process, both answering the same routes from
// one shared buffer, and times a client that fetches from them. Each benchmark first asks target()
// for its URL, which starts the servers on first use, outside the timed loop; an empty URL skips
// the run. Certificate and key are generated at startup in a scratch directory that main removes
// once the benchmarks are done.
extern char** environ;

namespace {

namespace net = zanth_tessel::net;

constexpr std::size_t kSmall = 512;
constexpr std::size_t kLarge = 64u << 20;
// kLarge must stay a multiple of kPiece: the chunked route sends whole pieces, so 1024 of them
// make exactly 64 MiB, the size BM_LargeDownload insists on.
constexpr std::size_t kPiece = 64u << 10;

// The process id keeps concurrent runs apart, and repeated calls give the same path, so Servers
// and main agree on it without passing it around.
std::filesystem::path scratch() {
    auto dir = std::filesystem::temp_directory_path() / ("bench_http_client_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// A self-signed certificate for 127.0.0.1, made with the openssl program; "" when that fails.
std::string make_certificate(const std::filesystem::path& dir) {
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                     "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptor 2 is redirected in the child only, which keeps openssl's messages out of the
    // benchmark's output.
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // A nonzero result means that no child exists, so there is nothing to wait for.
    if (started != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (dir / "cert.pem").string() : "";
}

// /small and /small-chunked: kSmall bytes; /large and /large-chunked: kLarge bytes in kPiece pieces.
void add_routes(httplib::Server& server, const std::string& piece) {
    // The handlers keep a reference to piece, so the string must outlive the server.
    server.Get("/small", [&piece](const httplib::Request&, httplib::Response& res) {
        res.set_content(piece.substr(0, kSmall), "text/plain");
    });
    server.Get("/small-chunked", [&piece](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&piece](std::size_t, httplib::DataSink& sink) {
            sink.write(piece.data(), kSmall);
            sink.done();
            return true;
        });
    });
    server.Get("/large", [&piece](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kLarge, "application/octet-stream",
                                 [&piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // The body repeats piece, so the offset wraps: at 65,636 it
                                     // gives 100, and at most 65,436 bytes are written, up to the
                                     // end of piece. The server calls again for the rest.
                                     std::size_t at = offset % piece.size();
                                     return sink.write(piece.data() + at, std::min(length, piece.size() - at));
                                 });
    });
    server.Get("/large-chunked", [&piece](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&piece](std::size_t offset, httplib::DataSink& sink) {
            // offset counts the bytes already sent; after 1024 pieces it reaches kLarge and the
            // next call ends the body.
            if (offset >= kLarge) {
                sink.done();
                return true;
            }
            return sink.write(piece.data(), piece.size());
        });
    });
}

// Owns both servers and their threads. piece_ is declared before the servers so that it is built
// before them and destroyed after them, as their handlers read it.
class Servers {
public:
    Servers() : piece_(kPiece, 'x') {
        for (std::size_t i = 0; i < piece_.size(); ++i) piece_[i] = static_cast<char>('a' + i % 26);
        add_routes(plain_, piece_);
        // Binding before the thread starts makes the port known here, while listen_after_bind
        // blocks and so needs its own thread.
        plain_port_ = plain_.bind_to_any_port("127.0.0.1");
        plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
        certificate_ = make_certificate(scratch());
        if (!certificate_.empty()) {
            tls_ = std::make_unique<httplib::SSLServer>(certificate_.c_str(), (scratch() / "key.pem").c_str());
            add_routes(*tls_, piece_);
            tls_port_ = tls_->bind_to_any_port("127.0.0.1");
            tls_thread_ = std::thread([this] { tls_->listen_after_bind(); });
        }
        while (!plain_.is_running() || (tls_ && !tls_->is_running())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Servers() {
        // stop() makes listen_after_bind return, without which join() would wait forever.
        plain_.stop();
        plain_thread_.join();
        if (tls_) {
            tls_->stop();
            tls_thread_.join();
        }
    }
    // "" when the TLS server could not start.
    std::string base(bool tls) const {
        if (!tls) return "http://127.0.0.1:" + std::to_string(plain_port_);
        return tls_ ? "https://127.0.0.1:" + std::to_string(tls_port_) : "";
    }
    const std::string& certificate() const { return certificate_; }

private:
    std::string piece_;
    httplib::Server plain_;
    int plain_port_ = 0;
    std::thread plain_thread_;
    std::string certificate_;
    std::unique_ptr<httplib::SSLServer> tls_;
    int tls_port_ = 0;
    std::thread tls_thread_;
};

Servers& servers() {
    static Servers instance;
    return instance;
}

net::HttpClientOptions client_options() {
    net::HttpClientOptions options;
    // The certificate is self-signed, so it serves as its own authority.
    options.ca_file = servers().certificate();
    return options;
}

// Arguments: TLS (0/1), chunked (0/1).
std::string target(const benchmark::State& state, const char* size) {
    // With arguments 1, 1 and size "small", the result is the https base followed by
    // /small-chunked.
    std::string base = servers().base(state.range(0) != 0);
    if (base.empty()) return "";
    return base + "/" + size + (state.range(1) ? "-chunked" : "");
}

void BM_SmallRequests(benchmark::State& state) {
    std::string url = target(state, "small");
    if (url.empty()) return state.SkipWithError("no TLS server");
    net::HttpClient client(client_options());
    for (auto _ : state) {
        auto reply = client.get(url);
        if (reply.body.size() != kSmall) return state.SkipWithError("wrong body");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LargeDownload(benchmark::State& state) {
    std::string url = target(state, "large");
    if (url.empty()) return state.SkipWithError("no TLS server");
    net::HttpClient client(client_options());
    std::size_t got = 0;
    net::HttpRequest request;
    request.url = url;
    // The sink only counts, so the 64 MiB body is not gathered in memory here.
    request.sink = net::BodySink{nullptr, [&got](std::string_view piece) { got += piece.size(); }};
    for (auto _ : state) {
        // The request and its sink are reused, so without this reset the second pass would count
        // 128 MiB and fail the size check.
        got = 0;
        client.request(request);
        if (got != kLarge) return state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(kLarge) * state.iterations());
}

BENCHMARK(BM_SmallRequests)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"tls", "chunked"})->UseRealTime()->Iterations(200);
BENCHMARK(BM_LargeDownload)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"tls", "chunked"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports failure without throwing, so a failed cleanup does not spoil
    // a finished run.
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}
