// Chromium through our DevTools client, on a page served from 127.0.0.1: a whole headless-browser
// fetch (launch, context, page, navigation to networkidle, content, record, shutdown), the same
// without the record, and one more navigation on a warm page. Run with `nice`.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "net/browser/browser.hpp"
#include "net/browser/browser_context.hpp"
#include "net/browser/page.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"

namespace zt = zanth_tessel;
namespace br = zanth_tessel::net::browser;

namespace {

// About 40 KB of markup built partly by a script, the kind of page the fetcher exists for.
std::string page_html() {
    std::string html = "<!DOCTYPE html><html><head><title>bench</title></head><body><main>";
    for (int i = 0; i < 200; ++i)
        html += "<section><h2>Section " + std::to_string(i) + "</h2><p>Ordinary words in ordinary order.</p></section>";
    // The 200 script-made paragraphs exist only after the script has run, so content() returns
    // more than the server sent.
    html += "</main><script>for (let i = 0; i < 200; i++) { const p = document.createElement('p');"
            " p.textContent = 'made ' + i; document.body.appendChild(p); }</script></body></html>";
    return html;
}

class Server {
public:
    Server() {
        server_.Get("/page", [this](const httplib::Request&, httplib::Response& r) { r.set_content(html_, "text/html"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server stops, hence the thread. The port is already
        // bound by then, and the wait for is_running keeps the constructor from returning before
        // requests can be answered.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        // stop() makes listen_after_bind return. Joining first would wait forever, and destroying
        // a thread that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    std::string html_ = page_html();
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

Server& server() {
    // Built on the first call and shared by the three benchmarks, so they all load the same page
    // from the same port.
    static Server s;
    return s;
}

// The downloader is built once, outside the timing, and each download writes to the same output
// folder, which is removed after the last iteration.
void BM_DownloaderFetch(benchmark::State& state) {
    std::string output = (std::filesystem::temp_directory_path() / "zt-bench-browser").string();
    zt::downloader::html::PlaywrightDownloader downloader(true, 30000, "networkidle");
    for (auto _ : state) {
        auto paths = downloader.download(server().url(), output);
        benchmark::DoNotOptimize(paths);
    }
    std::filesystem::remove_all(output);
}
// Much of the work happens in the browser's processes, which this thread's CPU time would miss, so
// wall time is reported.
BENCHMARK(BM_DownloaderFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Launch and close are both inside the loop, so each iteration pays for a browser of its own.
void BM_LaunchToContent(benchmark::State& state) {
    for (auto _ : state) {
        auto browser = br::Browser::launch();
        auto page = browser->new_context()->new_page();
        page->goto_(server().url(), "load", 30000);
        benchmark::DoNotOptimize(page->content());
        browser->close();
    }
}
BENCHMARK(BM_LaunchToContent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Browser and page are made before the loop, so an iteration covers just the navigation and the
// reading of the content.
void BM_WarmNavigation(benchmark::State& state) {
    auto browser = br::Browser::launch();
    auto page = browser->new_context()->new_page();
    std::size_t bytes = 0;
    for (auto _ : state) {
        page->goto_(server().url(), "load", 30000);
        bytes += page->content().size();
    }
    // The library expects the total over all iterations, which is why bytes is summed and not
    // overwritten.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    browser->close();
}
BENCHMARK(BM_WarmNavigation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
