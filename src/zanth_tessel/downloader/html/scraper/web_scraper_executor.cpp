/*
 * Runs a crawl on its own thread and feeds its reports to the calling thread through a bounded
 * queue. for_each_report checks the key and the connection, works out a deadline and starts a
 * CrawlThread, whose callback pushes into a ReportQueue; the caller then loops over pop, sink and
 * done. Each popped report needs its done(), or the crawl may stay blocked for room. A crawl error
 * travels as kind and message and is thrown again on the calling thread once the crawl thread has
 * been joined.
 */
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/crawl/engine.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/logger.hpp"
#include "zanth_tessel/downloader/html/exception/exception.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"

namespace zanth_tessel::downloader::html::scraper {

namespace {

std::mutex probe_mutex;
// Returns a reference to the shared string, so callers hold probe_mutex while they use it.
std::string& probe_url_storage() {
    static std::string url = "https://www.example.com/";
    return url;
}

// Rebuilds the settings just to read the time limit: a CLOSESPIDER_TIMEOUT of 600 gives 720, while
// 0 or a negative value gives 0.
double deadline_seconds(const net::crawl::SpiderType& type, const Kwargs& kwargs) {
    net::crawl::Settings settings = net::crawl::Settings::with_defaults();
    settings.update(type.custom_settings, net::crawl::Priority::spider);
    if (const Value* custom = kwargs.find("custom_settings"); custom && custom->is_object())
        settings.update(*custom, net::crawl::Priority::spider);
    double timeout = 0;
    try {
        timeout = settings.get_double("CLOSESPIDER_TIMEOUT", 0);
    } catch (const std::exception&) {
        // A value that cannot be read as a number counts as no limit here instead of stopping the
        // caller.
        timeout = 0;
    }
    return timeout > 0 ? timeout + 120 : 0;  // 0: no bound asked for
}

// Reports on their way from the crawl thread to the caller. A report counts until the caller is
// done with it (its record written), not only until taken. One that would take the count past
// kQueueBytes waits for room (one report always fits), and the crawl goes on only once the count
// is back within it: a slow caller holds the crawl back instead of piling up pages, and a page
// larger than the bound is written before the next one arrives. Once cancelled, reports are
// dropped.
constexpr std::size_t kQueueBytes = 16u << 20;

// The crawl thread calls push and finish, the calling thread pop, done and cancel. ready_ wakes
// the caller for a report or the end; room_ wakes the crawl when bytes are released or the queue
// is cancelled.
class ReportQueue {
public:
    struct Report {
        std::string url;
        Content content;
    };
    // What pop() saw: a report, the crawl's end (with its fatal error, if any), or the deadline.
    enum class Next { report, end, deadline };

    // Must measure a report as push() does, so that done() subtracts exactly what push() added.
    static std::size_t size_of(const Report& report) { return report.url.size() + content_text(report.content).size(); }

    void push(std::string url, Content content) {
        // Measured before the moves below empty the strings.
        std::size_t size = url.size() + content_text(content).size();
        std::unique_lock lock(mutex_);
        // With 10 MiB outstanding, a 5 MiB report enters at once (15 of 16), but a further 4 MiB
        // one waits. A 20 MiB report enters only when nothing is outstanding.
        room_.wait(lock, [&] { return cancelled_ || bytes_ == 0 || bytes_ + size <= kQueueBytes; });
        if (cancelled_) return;
        bytes_ += size;
        reports_.push_back({std::move(url), std::move(content)});
        ready_.notify_one();
        // Holds the crawl after an oversized report: 20 MiB keeps it here until done() brings the
        // count back to 0. pop() alone does not release it.
        room_.wait(lock, [&] { return cancelled_ || bytes_ <= kQueueBytes; });
    }
    // The caller is done with a report pop() gave it.
    void done(std::size_t size) {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // The min keeps the unsigned count from wrapping below zero.
        bytes_ -= std::min(bytes_, size);
        room_.notify_all();
    }
    // Reports still queued are not lost: pop() hands them out before it answers `end`.
    void finish(std::optional<ErrorValue> fatal) {
        std::lock_guard lock(mutex_);
        fatal_ = std::move(fatal);
        ended_ = true;
        ready_.notify_one();
    }
    // Frees a push() blocked in either of its waits; without this the join in ~CrawlThread could
    // wait for ever. It does not wake pop(), which runs on the same thread as the destructor.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        reports_.clear();
        bytes_ = 0;
        room_.notify_all();
    }
    // Waits for the next report until `deadline` (none: for as long as the crawl runs).
    Next pop(Report& out, std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !reports_.empty() || ended_; };
        if (deadline) {
            // The predicate decides, not the clock: a report or the end that is already there is
            // returned even past the deadline, so `deadline` means that nothing was ready.
            if (!ready_.wait_until(lock, *deadline, ready)) return Next::deadline;
        } else {
            ready_.wait(lock, ready);
        }
        // The wait is over and nothing is queued, so ended_ must be set.
        if (reports_.empty()) return Next::end;
        out = std::move(reports_.front());
        reports_.pop_front();
        return Next::report;
    }
    // Read without the lock, so call it once pop() has returned `end`: finish() has stored its
    // value by then.
    const std::optional<ErrorValue>& fatal() const { return fatal_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Report> reports_;
    std::size_t bytes_ = 0;
    bool ended_ = false, cancelled_ = false;
    std::optional<ErrorValue> fatal_;
};

// The crawl's thread. Leaving early (the deadline, a sink that throws) stops the crawl, drops
// what it still reports and waits for it to end.
class CrawlThread {
public:
    // The thread keeps its own copy of the keywords and a share of the queue, but `spider` by
    // reference, so the type must outlive the thread.
    CrawlThread(const net::crawl::SpiderType& spider, Kwargs kwargs)
        : queue_(std::make_shared<ReportQueue>()),
          thread_([queue = queue_, &spider, kwargs = std::move(kwargs)](std::stop_token stop) mutable {
              run(*queue, spider, std::move(kwargs), std::move(stop));
          }) {}
    ~CrawlThread() {
        // Both calls must come before the join: a crawl thread blocked in push() does not watch
        // the stop token, and one that is still fetching does not look at the queue.
        queue_->cancel();
        thread_.request_stop();
    }  // the jthread joins
    CrawlThread(const CrawlThread&) = delete;
    CrawlThread& operator=(const CrawlThread&) = delete;

    ReportQueue& queue() { return *queue_; }

private:
    static void run(ReportQueue& queue, const net::crawl::SpiderType& spider, Kwargs kwargs, std::stop_token stop) {
        try {
            // Runs on the crawl thread for each report the spider makes; push() may block it,
            // which is how a slow caller slows the crawl.
            kwargs.set_object("callback", SpiderCallback([&queue](const std::string& url, Content content) {
                                  // Empty text, such as ScrapeSpider gives for a page that is not
                                  // HTML, is dropped before it takes room. An ErrorValue is not a
                                  // string and passes.
                                  if (const auto* bytes = std::get_if<std::string>(&content); bytes && bytes->empty()) return;
                                  queue.push(url, std::move(content));
                              }));
            net::crawl::crawl(spider, kwargs, stop);
            queue.finish(std::nullopt);
        } catch (...) {
            // An exception that left the thread's function would end the process, so it is stored
            // for the caller to raise.
            queue.finish(current_error_value());
        }
    }

    std::shared_ptr<ReportQueue> queue_;
    // Member order matters: queue_ must exist before the thread's lambda copies it, and
    // stop_with_caller_, declared last, is destroyed first, so a late cancellation cannot reach a
    // thread that is gone.
    std::jthread thread_;
    // The caller's cancellation stops the crawl, which then ends as a finished one does.
    std::stop_callback<std::function<void()>> stop_with_caller_{current_stop_token(),
                                                                std::function<void()>([this] { thread_.request_stop(); })};
};

}  // namespace

std::string connectivity_probe_url() {
    std::lock_guard lock(probe_mutex);
    return probe_url_storage();
}

void set_connectivity_probe_url(std::string url) {
    std::lock_guard lock(probe_mutex);
    probe_url_storage() = std::move(url);
}

[[noreturn]] void raise_error_value(const ErrorValue& e) {
    using Thrower = std::function<void(const std::string&)>;
    // The keys must match the kinds current_error_value records. A new exception kind needs an
    // entry here, or callers get a RuntimeError in its place.
    static const std::unordered_map<std::string, Thrower> kinds = {
        {"ValueError", [](const std::string& m) { throw ValueError(m); }},
        {"UnicodeDecodeError", [](const std::string& m) { throw UnicodeDecodeError(m); }},
        {"TypeError", [](const std::string& m) { throw TypeError(m); }},
        {"KeyError", [](const std::string& m) { throw KeyError(m); }},
        {"IndexError", [](const std::string& m) { throw IndexError(m); }},
        {"AttributeError", [](const std::string& m) { throw AttributeError(m); }},
        {"RuntimeError", [](const std::string& m) { throw RuntimeError(m); }},
        {"NotImplementedError", [](const std::string& m) { throw NotImplementedError(m); }},
        {"OSError", [](const std::string& m) { throw OSError(m); }},
        {"FileNotFoundError", [](const std::string& m) { throw FileNotFoundError(m); }},
        {"PermissionError", [](const std::string& m) { throw PermissionError(m); }},
        {"TimeoutError", [](const std::string& m) { throw TimeoutError(m); }},
        {"ConnectionError", [](const std::string& m) { throw ConnectionError(m); }},
        {"Exception", [](const std::string& m) { throw Exception(m); }},
        {"ItemScrapeFailedException", [](const std::string& m) { throw exception::ItemScrapeFailedException(m); }},
        {"ZyteApiKeyNotProvidedException",
         [](const std::string& m) { throw exception::ZyteApiKeyNotProvidedException(m); }},
    };
    // Each entry throws, so the next line is reached only for an unknown kind: {"ParseError",
    // "bad"} becomes a RuntimeError with "ParseError: bad".
    if (auto it = kinds.find(e.kind); it != kinds.end()) it->second(e.message);
    throw RuntimeError(e.kind + ": " + e.message);
}

WebScraperExecutor::WebScraperExecutor(std::vector<std::string> urls, Kwargs kwargs) : kwargs_(std::move(kwargs)) {
    spider_ = &spiders::ScrapeSpider::type();
    if (kwargs_.contains("spider_type")) {
        const auto* type = kwargs_.object<const net::crawl::SpiderType*>("spider_type");
        // Covers both an object of another type under this name and a null type pointer.
        if (!type || !*type) throw TypeError("issubclass() arg 1 must be a class");
        spider_ = *type;
    }
    Value list = Value::array();
    for (auto& url : urls) list.push_back(std::move(url));
    // Set last, so `urls` replaces a list the caller put in the keywords under the same name.
    kwargs_.set(spider_->derives_from(net::crawl::sitemap_spider_type()) ? "sitemap_urls" : "start_urls", std::move(list));
}

bool WebScraperExecutor::is_connected_to_internet() {
    std::string url = connectivity_probe_url();
    try {
        // Short limits, because the probe holds up the calling thread before each crawl.
        net::HttpClientOptions options;
        options.timeout = 5;
        options.connect_timeout = 5;
        net::HttpClient client(options);
        client.get(url);
        return true;
    } catch (const std::exception& e) {
        // The crawl then returns nothing: say why, or an offline machine's crawls end silently.
        zanth_core::LoggerManager().get_logger("WebScraperExecutor")
            ->warning("The connectivity probe %s failed, nothing is crawled: %s", net::redact_url(url), e.what());
        return false;
    }
}

// `index` maps a URL to its place in `pairs`: reports a=1, b=2, a=3 give (a, 3), (b, 2). The
// result of for_each_report is not used, so a failed probe and a crawl without content both give
// an empty list; an error discards the pairs gathered so far.
std::vector<WebScraperExecutor::Pair> WebScraperExecutor::get_url_content_pairs() {
    std::vector<Pair> pairs;
    std::map<std::string, std::size_t> index;
    for_each_report([&](const std::string& url, Content content) {
        if (auto it = index.find(url); it != index.end()) {
            pairs[it->second].second = std::move(content);
        } else {
            index.emplace(url, pairs.size());
            pairs.emplace_back(url, std::move(content));
        }
    });
    return pairs;
}

bool WebScraperExecutor::for_each_report(const ReportSink& sink) {
    // Compares addresses, so this check applies to exactly this type and not to one derived from
    // it.
    if (spider_ == &spiders::ZyteScrapeSpider::type()) {
        const Value* key = kwargs_.find("zyte_api_key");
        if (!key || key->is_null()) throw exception::ZyteApiKeyNotProvidedException();
    }
    if (!is_connected_to_internet()) return false;
    // The crawl thread installs its own callback, so one given by the caller has no effect.
    kwargs_.erase("callback");

    // The clock starts before the libraries are prepared, so that time counts against the limit.
    double limit = deadline_seconds(*spider_, kwargs_);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit > 0)
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    net::crawl::prepare_libraries();
    std::optional<ErrorValue> fatal;
    {
        // Gets a copy of the keywords, so the callback set on the thread does not end up in
        // kwargs_. The enclosing block joins the thread before the checks below it run.
        CrawlThread crawl(*spider_, kwargs_);
        ReportQueue::Report report;
        for (;;) {
            auto next = crawl.queue().pop(report, deadline);
            // Unwinding destroys `crawl`, so the TimeoutError reaches the caller after the crawl
            // thread has ended, which can be later than the limit.
            if (next == ReportQueue::Next::deadline)
                throw TimeoutError("the crawl did not end within " + std::to_string(static_cast<long long>(limit)) + " seconds");
            if (next == ReportQueue::Next::end) break;
            // Taken before the content is moved into the sink, after which its length is no longer
            // known.
            std::size_t size = ReportQueue::size_of(report);
            sink(report.url, std::move(report.content));
            // Comes after the sink returns, so the report's bytes count while it is being written.
            // If the sink throws, ~CrawlThread clears the count instead.
            crawl.queue().done(size);
        }
        // Copied out because the queue goes away with `crawl`.
        fatal = crawl.queue().fatal();
    }
    // A cancelled crawl ends like a finished one; this check tells them apart, and comes before
    // the crawl's own error.
    throw_if_cancelled("the crawl");
    if (fatal) raise_error_value(*fatal);
    return true;
}

}  // namespace zanth_tessel::downloader::html::scraper
