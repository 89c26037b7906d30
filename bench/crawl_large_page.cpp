// What one large HTML page costs a crawl: a page of SIZE MB made on the fly by an in-process
// server (never held whole, so it does not count in the peak), crawled once, and the peak RSS
// against the page's size:
//   engine    the crawl engine alone, with a spider that only reads the body's size
//   executor  the page crawl that ingest runs (WebScraperExecutor, the scrape spider), its
//             (url, content) pairs kept
// "chunked" sends the page without a Content-Length. Run with the release build:
//   nice build/release/bench/bench_crawl_large_page engine|executor SIZE_MB [chunked]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback_listener.hpp"
#include "net/crawl/engine.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace {

using namespace zanth_tessel;

// Serves every connection the page (or, for "/probe", a small one), a megabyte at a time.
class PageServer {
public:
    // The size and the mode are set before the thread starts, because serve() reads them without a
    // lock.
    PageServer(std::size_t bytes, bool chunked) : bytes_(bytes), chunked_(chunked) {
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        // serve() has no stop flag: it ends when accept fails, so the listener is shut before the
        // join.
        listener_.shut();
        thread_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(listener_.port) + path; }

private:
    // True only if the whole string was taken. A client that has gone gives an error here and not
    // a SIGPIPE.
    bool send_all(int fd, const std::string& data) {
        return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    void serve() {
        for (;;) {
            int fd = accept(listener_.fd, nullptr, nullptr);
            if (fd < 0) return;
            char request[4096];
            ssize_t n = read(fd, request, sizeof request);
            // A failed read gives an empty string, so a negative count is never turned into a
            // size.
            std::string first(request, n > 0 ? static_cast<std::size_t>(n) : 0);
            // The spaces on both sides match the whole target of a request line such as "GET
            // /probe HTTP/1.1", and not a longer path.
            if (first.find(" /probe ") != std::string::npos) {
                send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            } else {
                page(fd);
            }
            close(fd);
        }
    }
    // Sends the page from one block of whole lines that is used again and again. A line is 71
    // bytes and 14,768 of them make 1,048,528 bytes, just under 1 MiB. A size of 100 MiB gives
    // 104,857,600 / 1,048,528 = 100 blocks, rounded down.
    void page(int fd) {
        std::string line = "<p>A paragraph of ordinary words, as a long page has many of them.</p>\n";
        std::string block;
        while (block.size() + line.size() <= (1u << 20)) block += line;
        std::string open = "<html><head><title>large</title></head><body>\n", close_tags = "</body></html>\n";
        std::size_t blocks = bytes_ / block.size();
        // Must equal the sum of the pieces sent below, since a client takes the body's end from
        // Content-Length.
        std::size_t total = open.size() + blocks * block.size() + close_tags.size();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n";
        head += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(total) + "\r\n\r\n";
        auto piece = [&](const std::string& data) {
            if (!chunked_) return send_all(fd, data);
            char size[32];
            // A chunk is its length in hexadecimal, the data and a line break: the block of
            // 1,048,528 bytes is announced as fffd0.
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return send_all(fd, size + data + "\r\n");
        };
        bool ok = send_all(fd, head) && piece(open);
        for (std::size_t i = 0; ok && i < blocks; ++i) ok = piece(block);
        if (ok) ok = piece(close_tags);
        // The zero chunk marks the end of the body. It is left out after a failed send, so a cut
        // page does not look complete.
        if (ok && chunked_) send_all(fd, "0\r\n\r\n");
    }

    std::size_t bytes_;
    bool chunked_;
    LoopbackListener listener_;
    std::thread thread_;
};

const Value kPlain = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"},
                      {"https", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};

// Both scenarios use these settings, so they differ in the spider and in what is kept. With
// retries off, a failed page is not fetched again into the same peak.
Value bench_settings() {
    return {{"DOWNLOAD_HANDLERS", kPlain}, {"AUTOTHROTTLE_ENABLED", false}, {"LOG_LEVEL", "ERROR"}, {"ROBOTSTXT_OBEY", false},
            {"RETRY_ENABLED", false}};
}

// Hands the body's size out through a reference, because the crawl owns the spider and the caller
// cannot ask it afterwards. The referenced variable must outlive the crawl.
class SizeSpider : public net::crawl::Spider {
public:
    SizeSpider(const Kwargs& kwargs, std::size_t& size) : Spider("size_spider", kwargs), size_(size) {
        start_urls = net::crawl::string_list(kwargs.get("start_urls"));
    }
    Generator<net::crawl::Request> parse(net::crawl::Response& response) override {
        size_ = response.body().size();
        // Makes parse a coroutine that yields no requests, so the crawl has nothing to follow
        // after the start page.
        co_return;
    }

private:
    std::size_t& size_;
};

std::string engine(const std::string& url) {
    std::size_t size = 0;
    // The type is made for this run so that its factory can capture `size`. The factory attaches
    // the settings before it hands the spider over as a pointer to its base.
    net::crawl::SpiderType type{"SizeSpider", &net::crawl::spider_type(), bench_settings(),
                                [&size](net::crawl::Settings& s, const Kwargs& k) {
                                    auto spider = std::make_unique<SizeSpider>(k, size);
                                    spider->attach(s);
                                    return std::unique_ptr<net::crawl::Spider>(std::move(spider));
                                }};
    net::crawl::crawl(type, Kwargs{{"start_urls", Value::array({url})}});
    return std::to_string(size >> 20) + " MiB body";
}

std::string executor(const std::string& url) {
    Kwargs kwargs{{"custom_settings", bench_settings()}};
    auto pairs = downloader::html::scraper::WebScraperExecutor({url}, kwargs).get_url_content_pairs();
    std::size_t size = 0;
    // The content is a variant, and only pages that hold text are added up. The pairs stay alive
    // throughout, so they are part of the peak.
    for (const auto& [page, content] : pairs)
        if (const auto* text = std::get_if<std::string>(&content)) size += text->size();
    return std::to_string(pairs.size()) + " pages, " + std::to_string(size >> 20) + " MiB of content";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s engine|executor SIZE_MB [chunked]\n", argv[0]);
        return 2;
    }
    std::string scenario = argv[1];
    std::size_t megabytes = std::stoul(argv[2]);
    bool chunked = argc > 3 && std::string(argv[3]) == "chunked";
    net::crawl::prepare_libraries();
    // The argument is in units of 2^20 bytes: 100 asks for 104,857,600.
    PageServer server(megabytes << 20, chunked);
    // The connectivity probe gets the 2-byte answer, so it does not download the large page as
    // well.
    downloader::html::scraper::set_connectivity_probe_url(server.url("/probe"));
    auto start = std::chrono::steady_clock::now();
    std::string outcome;
    if (scenario == "engine") outcome = engine(server.url("/page"));
    else if (scenario == "executor") outcome = executor(server.url("/page"));
    else return 2;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // KiB to MiB, the unit of the size argument, so the ratio is direct: a peak of 300 MiB for a
    // page of 100 prints 3.00.
    double peak = usage.ru_maxrss / 1024.0;
    std::printf("%-8s %5zu MiB%s %6.1f s  peak %6.0f MiB (%.2f x the page)  %s\n", scenario.c_str(), megabytes,
                chunked ? " chunked" : "        ", seconds, peak, peak / static_cast<double>(megabytes), outcome.c_str());
    return 0;
}
