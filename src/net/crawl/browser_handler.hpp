#pragma once
// The headless-browser download handler: requests whose meta holds "playwright" are loaded in a
// page of one browser context, driven from the crawl engine's loop (its fds and timers join the
// engine's poll). At most PLAYWRIGHT_MAX_PAGES_PER_CONTEXT pages are open at once; a kept page
// ("playwright_include_page") holds its slot until it is closed. A job navigates, waits for
// "load" within PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT, runs the page methods
// ("playwright_page_methods"; wait_for_timeout is a loop timer) and takes the page's content.
// A document over DOWNLOAD_MAXSIZE, or over what one browser message carries, stops loading and
// fails alone. A renderer whose own memory passes PLAYWRIGHT_RENDERER_MEMORY_MAX (sampled while
// pages load, and once more before each page's content is taken) is stopped, and the page it held
// fails naming the bound; the browser and its other renderers go on. A browser that goes away
// fails the jobs it held; the next job starts another.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/crawl/headers.hpp"
#include "net/crawl/request.hpp"
#include "net/crawl/settings.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::net::browser {
class Browser;
class BrowserContext;
class Page;
}  // namespace zanth_tessel::net::browser

namespace zanth_tessel::net::crawl {

class BrowserHandler {
public:
    using Clock = std::chrono::steady_clock;

    // What a job delivers, once: a response (status, headers less Content-Encoding, the content
    // encoded in the header's charset, the frame's URL, the page when kept) or a failure.
    struct Result {
        Request request;
        std::string slot;
        std::optional<std::pair<std::string, std::string>> failure;  // kind, message
        int status = 0;
        Headers headers;
        std::string body;
        std::string url;
        std::shared_ptr<browser::Page> page;
        Clock::time_point started;
    };

    BrowserHandler(const Settings& settings, logging::Logger& log);
    ~BrowserHandler();
    BrowserHandler(const BrowserHandler&) = delete;
    BrowserHandler& operator=(const BrowserHandler&) = delete;

    // Queues a job; the browser starts on the first one. Its result comes from take_results().
    void submit(Request request, std::string slot);
    std::vector<Result> take_results();
    // Jobs submitted and not yet taken back.
    std::size_t pending() const { return pending_; }

    // The loop: fds to read (and one to write), the next timer, and a step that never blocks.
    std::vector<std::pair<int, bool>> poll_fds() const;  // fd, for writing
    std::optional<Clock::time_point> next_timer() const;
    void step();

    // Closes a kept page still open (no wait for the browser's answer).
    static void release(const std::shared_ptr<browser::Page>& page);
    // Closes the browser; jobs still running end with a failure that nobody reads.
    void close();

private:
    struct Job;
    void start_browser();
    void pump();
    void run(std::shared_ptr<Job> job);
    void navigate(std::shared_ptr<Job> job);
    void next_method(std::shared_ptr<Job> job);
    void take_content(std::shared_ptr<Job> job);
    void watch_renderers();
    void stop_large_renderers();
    void finish(const std::shared_ptr<Job>& job, std::optional<std::pair<std::string, std::string>> failure);

    logging::Logger& log_;
    int max_pages_;
    long navigation_timeout_ms_;
    bool headless_ = true;
    std::string executable_;
    std::vector<std::string> args_;
    std::size_t max_document_bytes_ = 0;
    std::size_t max_renderer_bytes_ = 0;  // 0: no bound
    int renderer_timer_ = -1;             // the next sample of the renderers' memory
    std::shared_ptr<browser::Browser> browser_;
    std::shared_ptr<browser::BrowserContext> context_;
    std::string launch_error_;
    bool closed_ = false;
    int opening_ = 0;  // pages asked for and not open yet
    std::size_t pending_ = 0;
    std::deque<std::shared_ptr<Job>> waiting_;
    std::vector<std::shared_ptr<Job>> running_;  // with a page asked for or open
    std::vector<Result> results_;
};

}  // namespace zanth_tessel::net::crawl
