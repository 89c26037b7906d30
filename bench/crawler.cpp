// A follow-all crawl of a generated 2,000-page site (about 10 KB and 20 links a page) served
// in-process, by our crawl engine and by Debian's python3-scrapy with the same settings
// (throttling off, 100 requests in flight, 16 per host). Each of our runs is a child process, so
// its peak RSS is its own: a crawl that keeps nothing should grow by little from 500 to 2,000
// pages. Run with `nice`:
//   nice build/release/bench/bench_crawler
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <filesystem>
#include <functional>

#include "net/crawl/engine.hpp"
#include "net/crawl/link_extractor.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace {

using namespace zanth_tessel;

constexpr int kPages = 2000;
constexpr int kLinks = 20;

std::string page_body(int n) {
    std::string body = "<!DOCTYPE html><html><head><title>Page " + std::to_string(n) + "</title></head><body><h1>Page " +
                       std::to_string(n) + "</h1><ul>";
    for (int k = 0; k < kLinks; ++k) {
        int target = k == 0 ? (n + 1) % kPages : (n * 31 + k * 97 + 7) % kPages;
        body += "<li><a href=\"/p/" + std::to_string(target) + "\">link " + std::to_string(k) + "</a></li>";
    }
    body += "</ul>";
    while (body.size() < 10000)
        body += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
                "et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.</p>";
    return body + "</body></html>";
}

class Site {
public:
    Site() {
        for (int n = 0; n < kPages; ++n) pages_.push_back(page_body(n));
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };  // the server owns it
        server_.set_tcp_nodelay(true);  // else small answers wait for delayed ACKs
        server_.set_keep_alive_max_count(1000);
        server_.Get(R"(/p/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            if (n < 0 || n >= kPages) {
                res.status = 404;
                return;
            }
            res.set_content(pages_[static_cast<std::size_t>(n)], "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Site() {
        server_.stop();
        thread_.join();
    }
    std::string start_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p/0"; }

private:
    std::vector<std::string> pages_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class FollowAll : public net::crawl::Spider {
public:
    FollowAll(const Kwargs& kwargs, long& pages) : Spider("follow_all", kwargs), pages_(pages) {}
    Generator<net::crawl::Request> parse(net::crawl::Response& response) override {
        ++pages_;
        for (auto& link : extractor_.extract_links(response)) co_yield net::crawl::Request(link.url);
    }

private:
    net::crawl::LinkExtractor extractor_;
    long& pages_;
};

struct Run {
    long pages = 0;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs `body` in a child process and hands back its Run with the child's own peak RSS, so each
// measurement starts from a fresh heap.
Run in_child(const std::function<Run()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Run run = body();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        run.max_rss_kib = usage.ru_maxrss;
        if (write(fds[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Run run;
    if (read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

// One crawl of ours in a child process: pages, seconds and the child's peak RSS.
Run ours(const std::string& start_url, int limit) {
    return in_child([&] {
        long pages = 0;
        net::crawl::SpiderType type{"FollowAll", &net::crawl::spider_type(),
                                    {{"LOG_LEVEL", "ERROR"},
                                     {"CONCURRENT_REQUESTS", 100},
                                     {"CONCURRENT_REQUESTS_PER_DOMAIN", 16},
                                     {"AUTOTHROTTLE_ENABLED", false},
                                     {"ROBOTSTXT_OBEY", false},
                                     {"CLOSESPIDER_PAGECOUNT", limit}},
                                    [&pages](net::crawl::Settings& settings, const Kwargs& kwargs) {
                                        auto spider = std::make_unique<FollowAll>(kwargs, pages);
                                        spider->start_urls = {kwargs.get("start_url").get<std::string>()};
                                        spider->attach(settings);
                                        return std::unique_ptr<net::crawl::Spider>(std::move(spider));
                                    }};
        auto began = std::chrono::steady_clock::now();
        net::crawl::crawl(type, Kwargs{{"start_url", start_url}});
        return Run{pages, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 0};
    });
}

Run scrapy(const std::string& start_url, int limit) {
    std::string command = "/usr/bin/python3 " ZT_FIXTURES_DIR "/../../bench/crawler_scrapy.py " + start_url + " " +
                          std::to_string(limit);
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    Run run;
    if (!out || std::fscanf(out.get(), "%ld %lf", &run.pages, &run.seconds) != 2) std::fprintf(stderr, "scrapy run failed\n");
    return run;
}

// A site crawl through the downloader (crawl child plus the parent that writes the records), in a
// process of its own so that its peak RSS is the parent's alone. `held`: the parent first takes
// every page as pairs and then writes them (how records were written before they were written as
// they arrive); otherwise download_crawl writes each record as its report arrives.
Run through_downloader(const std::string& start_url, int limit, bool held) {
    namespace dh = downloader::html;
    return in_child([&] {
        dh::scraper::set_connectivity_probe_url(start_url);
        const Value plain = {{"http", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"},
                             {"https", "scrapy.core.downloader.handlers.http.HTTPDownloadHandler"}};
        Kwargs kwargs{{"custom_settings",
                       {{"DOWNLOAD_HANDLERS", plain}, {"LOG_LEVEL", "ERROR"}, {"CONCURRENT_REQUESTS_PER_DOMAIN", 16},
                        {"CLOSESPIDER_PAGECOUNT", limit}}}};
        kwargs.set_object("spider_type", &dh::scraper::spiders::CrawlBaseSpider::type());
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench-crawl-" + std::to_string(getpid()));
        auto began = std::chrono::steady_clock::now();
        long pages = 0;
        dh::HTMLDownloader writer(kwargs);
        if (held) {
            auto pairs = dh::scraper::WebScraperExecutor({start_url}, kwargs).get_url_content_pairs();
            for (const auto& [url, content] : pairs)
                if (const auto* body = std::get_if<std::string>(&content)) {
                    writer.save_web_content(url, *body, dir.string());
                    ++pages;
                }
        } else {
            pages = static_cast<long>(writer.download_crawl({start_url}, dir.string()).size());
        }
        Run run{pages, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 0};
        std::filesystem::remove_all(dir);
        return run;
    });
}

void print(const char* who, int limit, const Run& run) {
    std::printf("%-8s limit %4d: %5ld pages in %7.3f s = %8.1f pages/s", who, limit, run.pages, run.seconds,
                run.seconds > 0 ? static_cast<double>(run.pages) / run.seconds : 0.0);
    if (run.max_rss_kib) std::printf(", peak RSS %.1f MiB", static_cast<double>(run.max_rss_kib) / 1024);
    std::printf("\n");
}

}  // namespace

int main() {
    Site site;
    Run warm = ours(site.start_url(), 100);  // the server's pages and connections warmed up
    (void)warm;
    Run small = ours(site.start_url(), 500);
    Run full = ours(site.start_url(), kPages);
    Run python = scrapy(site.start_url(), kPages);
    print("ours", 500, small);
    print("ours", kPages, full);
    print("scrapy", kPages, python);
    // The downloader's parent process: pages held until the end, against records as they arrive.
    for (int limit : {500, kPages}) {
        print("held", limit, through_downloader(site.start_url(), limit, true));
        print("streamed", limit, through_downloader(site.start_url(), limit, false));
    }
    if (python.seconds > 0 && full.seconds > 0)
        std::printf("speed-up %.1fx; peak RSS growth 500 -> %d pages: %.2f MiB\n",
                    (static_cast<double>(full.pages) / full.seconds) / (static_cast<double>(python.pages) / python.seconds),
                    kPages, static_cast<double>(full.max_rss_kib - small.max_rss_kib) / 1024);
    return 0;
}
