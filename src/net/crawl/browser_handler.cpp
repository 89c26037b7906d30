/*
 * Runs page loads as jobs that go from a waiting queue through an open page, navigation, page
 * methods and content capture, each step started by the callback of the one before. submit,
 * take_results and step all pump the queue, which starts the browser when it is needed and opens
 * pages up to the limit. A job ends in take_content on success or in finish on failure; both mark
 * it done, so a late callback cannot deliver it twice. Nothing here locks, so the calls and the
 * callbacks belong on one thread.
 */
#include "net/crawl/browser_handler.hpp"

#include <iconv.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "net/browser/browser.hpp"
#include "net/browser/browser_context.hpp"
#include "net/browser/browser_error.hpp"
#include "net/browser/page.hpp"
#include "net/browser/renderer_memory.hpp"
#include "net/url.hpp"
#include "support/logger.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

using Problem = std::pair<std::string, std::string>;

// Rethrows the stored exception so that the catch clauses can sort it into a kind and a message.
// The first match wins, so the time-out case has to stand before the general ones. The pointer
// must not be null, which callers ensure by testing it first.
Problem failure_from(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const browser::TimeoutError& e) {
        // The navigation's own text names the operation; the time-out message stands alone.
        std::string message = e.what();
        // "goto: Timeout 50ms exceeded" is cut to "Timeout 50ms exceeded"; a text without that
        // word stays whole.
        if (auto at = message.find("Timeout "); at != std::string::npos) message = message.substr(at);
        return {"TimeoutError", message};
    } catch (const Exception& e) {
        return {e.kind(), e.what()};
    } catch (const std::exception& e) {
        return {"Error", e.what()};
    }
}

// A missing key, null and false count as unset; a value of another type counts as set whatever it
// holds.
bool truthy(const Value& meta, const char* key) {
    if (!meta.is_object() || !meta.contains(key)) return false;
    const Value& v = meta[key];
    return v.is_boolean() ? v.get<bool>() : !v.is_null();
}

// The charset parameter of a Content-Type value, lower case; empty when there is none.
std::string charset_of(const std::string& content_type) {
    std::string value = text::ascii_lower(content_type);
    auto at = value.find("charset=");
    if (at == std::string::npos) return "";
    // 8 is the length of "charset=". From text/html; charset="ISO-8859-1"; x this takes everything
    // after the equals sign, then drops the opening quote and cuts at the closing one, which
    // leaves iso-8859-1.
    std::string charset = value.substr(at + 8);
    if (!charset.empty() && (charset.front() == '"' || charset.front() == '\'')) charset.erase(0, 1);
    auto end = charset.find_first_of("\"'; \t");
    if (end != std::string::npos) charset.resize(end);
    return charset;
}

// UTF-8 text in `charset`; ValueError (an encode error) when a character has no form there, LookupError
// for an unknown charset.
std::string encode(const std::string& text, const std::string& charset) {
    // No charset counts as UTF-8, which the text already is, so it goes back without a conversion.
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return text;
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw LookupError("unknown encoding: " + charset);
    std::string out;
    std::vector<char> buffer(4096);
    // iconv wants a pointer to non-const input but only moves the pointer; the text itself is not
    // written to.
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    bool ok = true;
    // Each round fills the buffer at most once. E2BIG only says that the buffer was full: iconv
    // has moved in and in_left past what it converted, so the next round goes on from there. Other
    // errors end the conversion.
    while (in_left > 0) {
        char* o = buffer.data();
        std::size_t o_left = buffer.size();
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer.data(), buffer.size() - o_left);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    // On an error iconv stops in front of the input it could not convert, so this difference is
    // that input's byte offset.
    std::size_t done = text.size() - in_left;
    iconv_close(cd);
    if (!ok)
        throw ValueError("'" + charset + "' codec can't encode character in position " + std::to_string(done) +
                                 ": character maps to <undefined>");
    return out;
}

// How often the renderers' memory is read while pages are open: a renderer parsing a large
// document grows by a few hundred MB a second, so this bounds how far past the bound it gets.
constexpr std::chrono::milliseconds kRendererSampleEvery{100};

}  // namespace

// One request on its way through the browser. The queue, the running list and the pending
// callbacks share it, so it lives until the last of them lets go.
struct BrowserHandler::Job {
    Request request;
    std::string slot;
    std::shared_ptr<browser::Page> page;
    std::optional<browser::Response> document;
    // Index of the next page method to run; it moves on before the method starts, so the method's
    // callback resumes with the following one.
    std::size_t method = 0;
    // Set once, when the result is handed over. The request has been moved out by then, so
    // callbacks that come later must return without touching it.
    bool done = false;
    // Set when a renderer was stopped for its memory while this job ran: if its page then
    // crashes, it was in that renderer and fails for this (the others' pages go on).
    std::string over_memory;
    Clock::time_point started = Clock::now();
};

BrowserHandler::BrowserHandler(const Settings& settings, logging::Logger& log) : log_(log) {
    // At least 1: with zero no page would ever open, and the held-bytes budget is divided by this
    // number below.
    max_pages_ = static_cast<int>(std::max<long long>(1, settings.get_int("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4)));
    navigation_timeout_ms_ = static_cast<long>(settings.get_double("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 30000));
    // A page's document is bounded by DOWNLOAD_MAXSIZE, by the one browser message its content
    // comes back in, and by its page slot's share of the held-bytes budget: a renderer holds
    // many times the document once it is parsed and laid out.
    max_document_bytes_ = browser::LaunchOptions{}.max_message_bytes;
    // Lowers the bound and never raises it; zero or a negative setting leaves it alone. With 4
    // pages, a held-bytes budget of 400 MB allows each document 100 MB, unless another bound is
    // smaller.
    auto bound = [this](long long bytes) {
        if (bytes > 0) max_document_bytes_ = std::min(max_document_bytes_, static_cast<std::size_t>(bytes));
    };
    bound(settings.get_int("DOWNLOAD_MAXSIZE", 0));
    bound(settings.get_int("DOWNLOAD_HELD_BYTES_MAX", 0) / max_pages_);
    // A renderer holds tens of times the markup it has parsed, so the document bound alone
    // lets a few pages take the machine's memory before it is reached.
    max_renderer_bytes_ = static_cast<std::size_t>(std::max<long long>(0, settings.get_int("PLAYWRIGHT_RENDERER_MEMORY_MAX", 0)));
    Value launch = settings.get("PLAYWRIGHT_LAUNCH_OPTIONS", Value::object());
    if (launch.is_object()) {
        headless_ = launch.value("headless", true);
        executable_ = launch.value("executable_path", std::string());
        if (launch.contains("args") && launch["args"].is_array())
            for (const auto& a : launch["args"])
                if (a.is_string()) args_.push_back(a.get<std::string>());
    }
}

BrowserHandler::~BrowserHandler() { close(); }

void BrowserHandler::start_browser() {
    // pump calls this only without a connected browser, so a handle still held here belongs to one
    // that was lost. The context goes with it, since it was made by that browser.
    if (browser_) {  // gone: its jobs have failed already
        log_.warning("The browser went away; starting another");
        browser_->close();
        browser_.reset();
        context_.reset();
    }
    // Without this reset watch_renderers would take the old timer for a live one and never sample
    // the new browser.
    renderer_timer_ = -1;  // went with the browser's timers
    browser::LaunchOptions options;
    options.headless = headless_;
    options.executable = executable_;
    options.args = args_;
    try {
        browser_ = browser::Browser::launch(options);
        context_ = browser_->new_context();
        log_.info("Launched the headless browser %s", browser_->version());
    } catch (const std::exception& e) {
        // This text also serves as a flag: once it is non-empty, pump makes no further launch
        // attempt and fails each later job with it. That is why an exception with an empty message
        // gets a substitute.
        launch_error_ = e.what();
        if (launch_error_.empty()) launch_error_ = "the browser could not be started";
        log_.error("Could not launch the browser: %s", launch_error_);
        if (browser_) browser_->close();
        browser_.reset();
        context_.reset();
    }
}

// The job may start, or even fail, before this returns, but its result waits in results_. pending_
// goes up here and comes down only in take_results, so a finished job counts until it is
// collected.
void BrowserHandler::submit(Request request, std::string slot) {
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->slot = std::move(slot);
    ++pending_;
    waiting_.push_back(std::move(job));
    pump();
}

// Pumping first lets jobs that fail at once, for example after a failed launch, come back in this
// same call.
std::vector<BrowserHandler::Result> BrowserHandler::take_results() {
    pump();
    std::vector<Result> out = std::move(results_);
    results_.clear();
    pending_ -= out.size();
    return out;
}

// Takes jobs in order of arrival until the page limit is reached. Without a usable browser it
// fails them one by one instead of leaving them queued, so a caller waiting for pending() to reach
// zero does not hang.
void BrowserHandler::pump() {
    while (!waiting_.empty()) {
        if ((!browser_ || !browser_->is_connected()) && launch_error_.empty() && !closed_) start_browser();
        bool usable = browser_ && browser_->is_connected() && context_ && !context_->is_closed() && !closed_;
        // Pages still being opened count as well, or a burst of jobs would pass the limit before
        // its first page appeared. With a limit of 4, 3 open pages and 1 opening leave no room,
        // and the job stays at the front of the queue.
        if (usable && static_cast<int>(context_->pages().size()) + opening_ >= max_pages_) return;
        auto job = std::move(waiting_.front());
        waiting_.pop_front();
        if (!usable) {
            std::string why = !launch_error_.empty() ? launch_error_ : "Target page, context or browser has been closed";
            finish(job, Problem{"Error", why});
            continue;
        }
        run(std::move(job));
    }
}

void BrowserHandler::run(std::shared_ptr<Job> job) {
    ++opening_;
    // The job has to be listed before watch_renderers is called, which does nothing while no job
    // is running.
    running_.push_back(job);
    watch_renderers();
    context_->new_page_async([this, job](std::exception_ptr error, std::shared_ptr<browser::Page> page) {
        // Lowered before the error test, because a page that failed to open would otherwise hold
        // its slot for good.
        --opening_;
        if (error) return finish(job, failure_from(error));
        job->page = std::move(page);
        // The limit has to be in place before the navigation starts, so that it covers the whole
        // load.
        job->page->limit_document_bytes(max_document_bytes_);
        navigate(job);
    });
}

void BrowserHandler::navigate(std::shared_ptr<Job> job) {
    job->page->goto_async(job->request.url, "load", navigation_timeout_ms_,
                          [this, job](std::exception_ptr error, std::optional<browser::Response> document) {
                              if (error) return finish(job, failure_from(error));
                              job->document = std::move(document);
                              next_method(job);
                          });
}

// Starts one page method per call; the method's completion calls this again, and after the last
// one the content is taken. An error from a method ends the job, while an unknown method is only
// logged and skipped.
void BrowserHandler::next_method(std::shared_ptr<Job> job) {
    if (job->done) return;  // failed while a method waited (its renderer was stopped)
    if (job->page->crashed()) return finish(job, Problem{"Error", "Target crashed"});
    const Value& methods = job->request.meta.contains("playwright_page_methods")
                               ? job->request.meta["playwright_page_methods"]
                               : Value::array();
    // A value that is not an array counts as an empty list, so the job goes straight to its
    // content.
    if (!methods.is_array() || job->method >= methods.size()) return take_content(job);
    const Value& m = methods[job->method++];
    std::string name = m.is_object() ? m.value("method", std::string()) : std::string();
    // Arguments of the wrong type become empty containers, so the branches below can test and read
    // them without further type checks on the container.
    Value args = m.is_object() && m.contains("args") && m["args"].is_array() ? m["args"] : Value::array();
    Value kwargs = m.is_object() && m.contains("kwargs") && m["kwargs"].is_object() ? m["kwargs"] : Value::object();
    // The callback holds the job by shared pointer, which keeps it alive while the browser works.
    auto done = [this, job](std::exception_ptr error) {
        if (error) return finish(job, failure_from(error));
        next_method(job);
    };
    if (job->page->is_closed()) return finish(job, Problem{"Error", "Target page, context or browser has been closed"});
    if (name == "wait_for_timeout") {
        // The first positional argument wins, then the "timeout" keyword, then 0. The milliseconds
        // become microseconds to keep fractions: 1.5 gives 1500, and a negative wait is raised to
        // 0.
        double ms = !args.empty() && args[0].is_number() ? args[0].get<double>() : kwargs.value("timeout", 0.0);
        auto at = Clock::now() + std::chrono::microseconds(static_cast<long long>(std::max(0.0, ms) * 1000));
        browser_->add_timer(at, [done] { done(nullptr); });
    } else if (name == "wait_for_selector" && !args.empty() && args[0].is_string()) {
        long timeout = static_cast<long>(kwargs.value("timeout", 30000.0));
        job->page->wait_for_selector_async(args[0].get<std::string>(), timeout, done);
    } else if (name == "evaluate" && !args.empty() && args[0].is_string()) {
        job->page->evaluate_async(args[0].get<std::string>(), [done](std::exception_ptr error, Value) { done(error); });
    } else {
        log_.warning("Ignoring page method %s: could not find method", name.empty() ? m.dump() : name);
        next_method(job);
    }
}

void BrowserHandler::take_content(std::shared_ptr<Job> job) {
    // The document is whole now: a renderer over the bound is stopped before its content is asked
    // for, whatever the last sample saw.
    stop_large_renderers();
    job->page->content_async([this, job](std::exception_ptr error, std::string content) {
        // The job may have ended while the content was on its way; its request has then been moved
        // out and its result delivered.
        if (job->done) return;
        if (error) return finish(job, failure_from(error));
        Result result;
        // A navigation may end without a response; the result is then status 200 with no headers.
        result.status = job->document ? job->document->status : 200;
        if (job->document)
            for (auto it = job->document->headers.begin(); it != job->document->headers.end(); ++it) {
                // The body is the page's text as the browser gives it, no longer the coded bytes,
                // so passing this header on would make a reader decode it again.
                if (equals_ignore_case(it.key(), "Content-Encoding") || !it.value().is_string()) continue;
                std::string values = it.value().get<std::string>();
                std::size_t from = 0;
                for (;;) {  // several values arrive joined by newlines
                    std::size_t nl = values.find('\n', from);
                    // "a\nb" gives substr(0, 1) and then the rest from 2, which adds two headers
                    // of the same name.
                    result.headers.add(it.key(), values.substr(from, nl == std::string::npos ? nl : nl - from));
                    if (nl == std::string::npos) break;
                    from = nl + 1;
                }
            }
        try {
            // The text is put back into the charset the header declares, so that a reader who goes
            // by the header decodes it correctly.
            result.body = encode(content, charset_of(result.headers.get("Content-Type").value_or("")));
        } catch (const ValueError& e) {
            return finish(job, Problem{"UnicodeEncodeError", e.what()});
        } catch (const std::exception&) {
            return finish(job, failure_from(std::current_exception()));
        }
        // The URL is read before the page is released, and the request's meta is tested before the
        // request is moved into the result; keep this order.
        result.url = job->page->url();
        if (truthy(job->request.meta, "playwright_include_page")) result.page = job->page;
        else release(job->page);
        result.request = std::move(job->request);
        result.slot = job->slot;
        result.started = job->started;
        // Success does not pass through finish, so the job is marked done and taken off the
        // running list here.
        job->done = true;
        std::erase(running_, job);
        results_.push_back(std::move(result));
    });
}

// Arms a one-shot timer that arms itself again after each sample. It lapses when no job runs or
// the browser is gone, and the next run starts it again. A timer already set makes this return, so
// several jobs share one sampling chain.
void BrowserHandler::watch_renderers() {
    if (max_renderer_bytes_ == 0 || renderer_timer_ >= 0 || running_.empty() || !browser_ || !browser_->is_connected()) return;
    renderer_timer_ = browser_->add_timer(Clock::now() + kRendererSampleEvery, [this] {
        // Cleared first, or the call to watch_renderers below would return at its guard and
        // sampling would end after one round.
        renderer_timer_ = -1;
        stop_large_renderers();
        watch_renderers();
    });
}

void BrowserHandler::stop_large_renderers() {
    if (max_renderer_bytes_ == 0 || !browser_ || !browser_->is_connected()) return;
    for (const auto& renderer : browser::renderer_memory(browser_->pid())) {
        // A renderer exactly at the bound goes on; only one above it is stopped.
        if (renderer.bytes <= max_renderer_bytes_) continue;
        // Chromium tells no page which process it runs in: the renderer is stopped, and each job
        // running now whose page then crashes fails for this.
        ::kill(renderer.pid, SIGKILL);
        log_.warning("A page's renderer held %s bytes, over PLAYWRIGHT_RENDERER_MEMORY_MAX (%s bytes): stopped it",
                     std::to_string(renderer.bytes), std::to_string(max_renderer_bytes_));
        for (const auto& job : running_)
            if (job->over_memory.empty())
                job->over_memory = "renderer memory over " + std::to_string(max_renderer_bytes_) +
                                   " bytes (PLAYWRIGHT_RENDERER_MEMORY_MAX) at " + net::redact_url(job->request.url);
    }
}

// Ends a job with a failure; the first call wins and later ones do nothing.
void BrowserHandler::finish(const std::shared_ptr<Job>& job, std::optional<Problem> failure) {
    if (job->done) return;
    // Marked before the page is released, so that a callback set off by the closing finds the job
    // already ended.
    job->done = true;
    std::erase(running_, job);
    // The memory reason replaces the given error only if this job's own page crashed; other jobs
    // carrying the same mark keep their own error.
    if (failure && !job->over_memory.empty() && job->page && job->page->crashed())
        failure = Problem{"Error", job->over_memory};
    // A failed job's page is closed here: nothing downstream holds it.
    if (job->page) release(job->page);
    Result result;
    result.request = std::move(job->request);
    result.slot = job->slot;
    result.failure = std::move(failure);
    results_.push_back(std::move(result));
}

// Null and already closed pages are accepted, so callers need not test. The empty callback drops
// the outcome of the closing.
void BrowserHandler::release(const std::shared_ptr<browser::Page>& page) {
    if (page && !page->is_closed()) page->close_async([](std::exception_ptr) {});
}

std::vector<std::pair<int, bool>> BrowserHandler::poll_fds() const {
    std::vector<std::pair<int, bool>> fds;
    if (!browser_) return fds;
    for (int fd : browser_->poll_fds()) fds.emplace_back(fd, false);
    // The write side is listed only while output is waiting: a descriptor with room is ready all
    // the time, and polling it would keep the loop spinning.
    if (browser_->wants_write()) fds.emplace_back(browser_->write_fd(), true);
    return fds;
}

std::optional<BrowserHandler::Clock::time_point> BrowserHandler::next_timer() const {
    return browser_ ? browser_->next_timer() : std::nullopt;
}

// The browser goes first, because its callbacks may end jobs and free page slots that pump can
// then fill.
void BrowserHandler::step() {
    if (browser_) browser_->step();
    pump();
}

void BrowserHandler::close() {
    if (closed_) return;
    // Set before anything is torn down, so that a pump reached from a callback during the closing
    // cannot start another browser. It also makes a second call, such as the destructor's, do
    // nothing.
    closed_ = true;
    waiting_.clear();
    running_.clear();
    if (browser_) {
        // The destructor runs this too, and an exception leaving a destructor would end the
        // program.
        try {
            browser_->close();
        } catch (const std::exception& e) {
            log_.warning("Closing the browser failed: %s", e.what());
        }
    }
    context_.reset();
    browser_.reset();
}

}  // namespace zanth_tessel::net::crawl
