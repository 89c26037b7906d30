// The crawler's bounds against hostile answers, each measured in a process of its own (peak RSS
// and wall time), with the bound in force ("bounded") or turned off as before it existed
// ("unbounded"):
//   trailers-client  a chunked body followed by trailer lines for 30 s, fetched by HttpClient
//                    with a 30 s time-out (bound: max_header_bytes)
//   trailers-crawl   the same page crawled (bound: DOWNLOAD_HEADER_MAXSIZE)
//   sitemap          a sitemap index of 6 gzip sitemaps of 600,000 locations each, crawled by
//                    the sitemap spider until 200 pages (bound: SITEMAP_CRAWLED_URLS_MAX)
//   bomb             a site crawl with Markdown that reaches a small gzip answer unpacking to
//                    200 MB of HTML (bound: HTML_PARSE_MAXSIZE)
// Run with the release build:
//   nice build/release/bench/bench_crawl_bounds SCENARIO bounded|unbounded
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/http_client.hpp"
#include "loopback_listener.hpp"
#include "net/crawl/engine.hpp"
#include "net/crawl/link_extractor.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace {

using namespace zanth_tessel;

// Both schemes name the same handler, and crawl_settings gives this map to each crawl.
const Value kPlain = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"},
                      {"https", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};

// gzip of the pieces `next` hands out until it gives an empty one, made piece by piece so the
// plain text is never held whole (it would count in the peak RSS).
std::string gzip_stream(const std::function<std::string()>& next) {
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16 for a gzip header and trailer in
    // place of zlib's.
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[65536];
    for (;;) {
        std::string piece = next();
        // An empty piece is the end marker, so `next` must not return one before its data is
        // finished.
        int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
        // z reads straight from piece, which therefore has to stay alive until the inner loop has
        // used up its input.
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        int rc = Z_OK;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. With Z_FINISH the loop also runs on until Z_STREAM_END, when the gzip
        // trailer has been written.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// Answers every connection with a chunked body and then trailer lines for 30 s.
class TrailerServer {
public:
    TrailerServer() {
        thread_ = std::thread([this] { serve(); });
    }
    ~TrailerServer() {
        // The flag ends a send loop in progress and shut() is for a thread waiting in accept. Both
        // come before the join, which returns only when serve() has.
        stop_ = true;
        listener_.shut();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/t"; }

private:
    // Connections are handled one after another on a single thread, so a second client waits until
    // the first one's trailers end.
    void serve() {
        while (!stop_) {
            int fd = accept(listener_.fd, nullptr, nullptr);
            if (fd < 0) return;
            char buffer[4096];
            // The request is read but not looked at: any path gets the same answer.
            if (read(fd, buffer, sizeof buffer) <= 0) {
                close(fd);
                continue;
            }
            // One chunk of 5 bytes, then the zero chunk that ends the body. The blank line that
            // would end the trailers is never sent, so the client goes on reading header lines.
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n0\r\n";
            std::string block;
            // A line is 10 + 1000 + 2 = 1,012 bytes, so a block of 64 lines is 64,768 bytes.
            for (int i = 0; i < 64; ++i) block += "X-Filler: " + std::string(1000, 'f') + "\r\n";
            bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // A client that hangs up, for instance on reaching its bound, makes send fail and ends
            // the loop before the 30 s are over. MSG_NOSIGNAL turns that into an error return
            // where SIGPIPE would kill the program.
            while (ok && !stop_ && std::chrono::steady_clock::now() < end)
                ok = send(fd, block.data(), block.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(block.size());
            close(fd);
        }
    }
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An HTTP server in two steps: the constructor binds the port, so url() already works while the
// pages that contain such URLs are being built, and start() begins answering once the routes are
// registered through server().
class Site {
public:
    Site() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(16); };  // the server owns it
        port_ = server_.bind_to_any_port("127.0.0.1");
    }
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Site() {
        server_.stop();
        // Without a call to start() there is no thread, and joining it would throw.
        if (thread_.joinable()) thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The handler and its copies share one body through the pointer. `type` is kept as a bare pointer,
// so it must outlive the server, as a string literal does. The Content-Encoding header tells the
// client to unpack the body itself.
void serve_gzip(httplib::Server& server, const std::string& path, std::string body, const char* type) {
    auto shared = std::make_shared<std::string>(std::move(body));
    server.Get(path, [shared, type](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(*shared, type);
    });
}

// The outcome of the measured part, and its wall time.
struct Outcome {
    std::string text;
    double seconds = 0;
};

// Runs and times only `body`, so servers and test data made before the call stay out of the
// seconds. An exception becomes the outcome's text, and the run still prints its time and memory.
Outcome result_of(const std::function<std::string()>& body) {
    auto start = std::chrono::steady_clock::now();
    Outcome out;
    try {
        out.text = body();
    } catch (const std::exception& e) {
        out.text = std::string("error: ") + e.what();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

Outcome trailers_client(bool bounded) {
    TrailerServer server;
    net::HttpClientOptions options;
    options.timeout = 30;
    // The bounded run leaves the option at its default, so it measures the limit the client really
    // ships with.
    if (!bounded) options.max_header_bytes = SIZE_MAX;
    net::HttpClient client(options);
    return result_of([&] { return "status " + std::to_string(client.get(server.url()).status); });
}

// `bound` names the one setting under test. It is written only for the unbounded run, as 0, and
// otherwise the default applies. The entries of `more` go in last and win over an equal key.
Value crawl_settings(bool bounded, const char* bound, Value more) {
    Value settings = {{"DOWNLOAD_HANDLERS", kPlain}, {"AUTOTHROTTLE_ENABLED", false}, {"LOG_LEVEL", "ERROR"},
                      {"ROBOTSTXT_OBEY", false}};
    if (!bounded) settings[bound] = 0;
    for (auto it = more.begin(); it != more.end(); ++it) settings[it.key()] = it.value();
    return settings;
}

Outcome trailers_crawl(bool bounded) {
    TrailerServer server;
    Site probe;  // the connectivity probe needs an answer of its own
    probe.start();
    downloader::html::scraper::set_connectivity_probe_url(probe.url("/"));
    return result_of([&] {
        // Retries are off because each further attempt could take another 30 s of trailers.
        Kwargs kwargs{{"custom_settings", crawl_settings(bounded, "DOWNLOAD_HEADER_MAXSIZE", {{"RETRY_ENABLED", false}})}};
        auto pairs = downloader::html::scraper::WebScraperExecutor({server.url()}, kwargs).get_url_content_pairs();
        return std::to_string(pairs.size()) + " pages";
    });
}

Outcome sitemap(bool bounded) {
    Site site;
    std::string index = "<?xml version=\"1.0\"?><sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    std::size_t wire = 0;
    for (int s = 0; s < 6; ++s) {
        // i is the state of the generator: -1 gives the opening tags, 0 to 599,999 the locations,
        // 600,000 the closing tag, and anything above that the empty piece that ends the stream.
        int i = -1;
        std::string zipped = gzip_stream([&]() -> std::string {
            if (i == -1) return ++i, "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
            if (i == 600000) return ++i, "</urlset>";
            if (i > 600000) return "";
            std::string piece;
            // At most 1,000 locations a piece, so a sitemap takes 600 pieces and only one is in
            // memory at a time.
            for (int k = 0; k < 1000 && i < 600000; ++k, ++i)
                piece += "<url><loc>" + site.url("/p/" + std::to_string(s) + "/" + std::to_string(i)) + "</loc></url>";
            return piece;
        });
        wire += zipped.size();
        // Sent without a Content-Encoding header, so the body arrives as a gzip file that the
        // crawl has to unpack, unlike the answer of serve_gzip.
        site.server().Get("/s" + std::to_string(s) + ".xml.gz", [zipped](const httplib::Request&, httplib::Response& res) {
            res.set_content(zipped, "application/octet-stream");
        });
        index += "<sitemap><loc>" + site.url("/s" + std::to_string(s) + ".xml.gz") + "</loc></sitemap>";
    }
    index += "</sitemapindex>";
    site.server().Get("/index.xml", [index](const httplib::Request&, httplib::Response& res) { res.set_content(index, "application/xml"); });
    site.server().Get(R"(/p/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>p</html>", "text/html"); });
    site.start();
    downloader::html::scraper::set_connectivity_probe_url(site.url("/index.xml"));
    return result_of([&] {
        // The page count includes the sitemaps themselves: 200 pages, the index and its 6 sitemaps
        // make 207. The 16 concurrent requests match the server's 16 threads.
        Kwargs kwargs{{"custom_settings", crawl_settings(bounded, "SITEMAP_CRAWLED_URLS_MAX", {{"CLOSESPIDER_PAGECOUNT", 207},
                                                                                               {"CONCURRENT_REQUESTS", 16}})}};
        kwargs.set_object("spider_type", &downloader::html::scraper::spiders::CrawlSitemapSpider::type());
        auto pairs = downloader::html::scraper::WebScraperExecutor({site.url("/index.xml")}, kwargs).get_url_content_pairs();
        return std::to_string(pairs.size()) + " pages, sitemaps " + std::to_string(wire / 1024) + " KiB on the wire";
    });
}

Outcome bomb(bool bounded) {
    Site site;
    std::string line = "<p><a href=\"/same\">a link</a> and some text</p>\n";
    // The line is 48 bytes long, so the block stops at 21,846 lines or 1,048,608 bytes, just over
    // 1 MiB.
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    std::size_t html_size = 0;
    int blocks = 0;
    // blocks counts the pieces handed out: 0 gives the opening tags, 1 to 200 the large block, 201
    // the closing tags, then the empty end marker. html_size adds up the blocks alone, 209,721,600
    // bytes, which is printed as 200 MiB.
    std::string zipped = gzip_stream([&]() -> std::string {
        if (blocks == 0) return ++blocks, "<html><body>";
        if (blocks <= 200) return ++blocks, html_size += block.size(), block;
        if (blocks == 201) return ++blocks, "</body></html>";
        return "";
    });
    serve_gzip(site.server(), "/bomb", zipped, "text/html");
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><a href=\"/bomb\">b</a></html>", "text/html");
    });
    // All links of the large page lead here, so they add one small address to the crawl and the
    // weight stays on the page itself.
    site.server().Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>s</html>", "text/html"); });
    site.start();
    downloader::html::scraper::set_connectivity_probe_url(site.url("/"));
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("crawl-bounds-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return result_of([&] {
        downloader::html::HTMLDownloader downloader(
            Kwargs{{"include_markdown", true}, {"custom_settings", crawl_settings(bounded, "HTML_PARSE_MAXSIZE", Value::object())}});
        auto paths = downloader.download_crawl({site.url("/")}, dir.string());
        std::filesystem::remove_all(dir);
        return std::to_string(paths.size()) + " records, " + std::to_string(zipped.size() / 1024) + " KiB gzip for " +
               std::to_string(html_size >> 20) + " MiB of HTML";
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s trailers-client|trailers-crawl|sitemap|bomb bounded|unbounded\n", argv[0]);
        return 2;
    }
    std::string scenario = argv[1];
    // Any second argument other than "bounded" selects the unbounded run.
    bool bounded = std::string(argv[2]) == "bounded";
    net::crawl::prepare_libraries();
    Outcome outcome;
    if (scenario == "trailers-client") outcome = trailers_client(bounded);
    else if (scenario == "trailers-crawl") outcome = trailers_crawl(bounded);
    else if (scenario == "sitemap") outcome = sitemap(bounded);
    else if (scenario == "bomb") outcome = bomb(bounded);
    else return 2;
    // ru_maxrss is the highest value of the whole process, in KiB on Linux, so it includes the
    // scenario's setup and could not be told apart for two scenarios in one run. 204,800 prints as
    // 200 MiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-16s %-9s %8.1f s %8.0f MiB  %s\n", scenario.c_str(), argv[2], outcome.seconds,
                usage.ru_maxrss / 1024.0, outcome.text.c_str());
    return 0;
}
