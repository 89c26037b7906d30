/*
 * Runs one crawl on one thread. fill moves requests from the scheduler through the robots.txt gate
 * into host slots, start turns them into curl transfers or browser jobs, and good replies come
 * back through on_response, where the policy has them delivered to the spider, failed, dropped or
 * replaced by a follow-up request in the scheduler. An admitted request holds a place, and a path
 * that takes it out of the downloader must give that place back exactly once, or the crawl runs
 * short of them. close drops the waiting work and sets closing, after which the loop ends.
 */
#include "net/crawl/engine.hpp"

#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "net/browser/page.hpp"
#include "net/crawl/browser_handler.hpp"
#include "net/crawl/close_bounds.hpp"
#include "net/crawl/crawl_transfer.hpp"
#include "net/crawl/download_handlers.hpp"
#include "net/crawl/download_slots.hpp"
#include "net/crawl/downloader_places.hpp"
#include "net/crawl/follow_policy.hpp"
#include "net/crawl/log_scope.hpp"
#include "net/crawl/request_text.hpp"
#include "net/crawl/robots.hpp"
#include "net/crawl/scheduler.hpp"
#include "net/crawl/size_limits.hpp"
#include "net/crawl/spider_calls.hpp"
#include "net/crawl/transfer_options.hpp"
#include "net/curl_handles.hpp"
#include "net/curl_library.hpp"
#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::net::crawl {

namespace {

using Clock = std::chrono::steady_clock;

// The kind and words of what a transfer's callback threw; a cancellation is no failure of the
// request and goes on up.
std::pair<std::string, std::string> thrown_failure(const std::exception_ptr& failure) {
    // The catch order matters: CancelledError must come before the wider types to pass through,
    // and bad_alloc before std::exception, its base, to keep its own kind.
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        throw;
    } catch (const Exception& e) {
        return {e.kind(), e.what()};
    } catch (const std::bad_alloc&) {
        return {"MemoryError", "out of memory while receiving the response"};
    } catch (const std::exception& e) {
        return {"Error", e.what()};
    } catch (...) {
        return {"Error", "unknown exception while receiving the response"};
    }
}

}  // namespace

void prepare_libraries() {
    curl_library();
    xmlInitParser();
}

// The whole state of one crawl. Declaration order counts where one member is built from another:
// limits, policy and bounds use log, and calls uses scheduler.
struct Engine::Impl {
    Spider& spider;
    const Settings& settings;
    logging::Logger& log;
    CurlMulti multi;
    CurlShare cookies;  // one cookie jar for the whole crawl
    std::unique_ptr<BrowserHandler> browser;

    TransferOptions options;
    SizeLimits limits;
    HandlerTable handlers;

    Scheduler scheduler;
    DownloadSlots slots;
    FollowPolicy policy;
    SpiderCalls calls;
    CloseBounds bounds;
    DownloaderPlaces places;  // CONCURRENT_REQUESTS
    // Keyed by the easy handle, which is what a curl completion message names its transfer by.
    std::unordered_map<CURL*, std::unique_ptr<CrawlTransfer>> transfers;
    CrawlStats stats;
    // Set by close and not reset; fill admits nothing more after it.
    bool closing = false;

    std::stop_token stop;

    // Throws when curl cannot give a multi or share handle. CONCURRENT_REQUESTS is raised to at
    // least 1: with 0 no request could be admitted, and a negative number would become a huge
    // capacity as std::size_t.
    Impl(Spider& s, const Settings& st, std::stop_token stop_token)
        : spider(s), settings(st), log(s.logger()), limits(st, log), handlers(HandlerTable::from_settings(st)),
          scheduler(s.allowed_domains, static_cast<int>(st.get_int("DEPTH_LIMIT", 0)), log), slots(st), policy(st, log),
          calls(s, scheduler), bounds(st, log),
          places(static_cast<std::size_t>(std::max<long long>(1, st.get_int("CONCURRENT_REQUESTS", 16)))),
          stop(std::move(stop_token)) {
        multi.reset(curl_library().multi_init());
        if (!multi) throw RuntimeError("curl_multi_init failed");
        cookies.reset(curl_library().share_init());
        if (!cookies) throw RuntimeError("curl_share_init failed");
        curl_library().share_setopt(cookies.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        // Built after the share handle exists, because it carries that handle to the transfers.
        options = {cookies.get(), st.get_double("DOWNLOAD_TIMEOUT", 180), st.get_double("DNS_TIMEOUT", 60),
                   st.get_string("USER_AGENT", "zanth_tessel crawler")};
        if (handlers.uses_browser()) browser = std::make_unique<BrowserHandler>(st, log);
    }
    // Left alone, members would go in reverse order, the cookie share before the multi handle, so
    // the teardown is done by hand: the easy handles leave the multi handle, then they are
    // destroyed, then the multi handle itself.
    ~Impl() {
        browser.reset();
        for (auto& [easy, transfer] : transfers) curl_library().multi_remove_handle(multi.get(), easy);
        transfers.clear();
        multi.reset();  // before the cookie share its handles used
    }

    // ---- scheduling ----

    void fill() {
        // Start requests are pulled only when the scheduler has run dry, which keeps them lazy.
        // next may still yield nothing after a pull, so the loop tries again until the places are
        // full or no start request is left.
        while (!closing && places.has_room()) {
            if (scheduler.empty() && !calls.pull_start()) break;
            auto request = scheduler.next();
            if (!request) continue;
            admit(std::move(*request));
        }
        // Runs even when nothing was admitted, as a slot may have become ready through time
        // passing or a transfer ending.
        slots.start_ready([this](Request request, const std::string& host) { return start(std::move(request), host); });
    }

    // A scheduled request enters the downloader, after robots.txt when the crawl obeys it.
    void admit(Request request) {
        // For fetch and wait the policy moves the request into its own waiting list, so below this
        // line it may be used only for forbidden and pass.
        auto [gate, key] = policy.admit(request);
        if (gate == FollowPolicy::Gate::forbidden)
            return calls.fail(request, "IgnoreRequest", "Forbidden by robots.txt", nullptr, Failed::filtered);
        places.take();  // a request waiting for its robots.txt holds its place too
        // Only the first request for a site fetches; later ones get wait and rest in the policy
        // until robots_done admits them again.
        if (gate == FollowPolicy::Gate::fetch) launch_robots(FollowPolicy::robots_request(key), key);
        if (gate == FollowPolicy::Gate::pass) slots.add(std::move(request));
    }

    // Gives back each waiting request's place before admit may take it again, so the count stays
    // right: with three waiting and one forbidden, three are returned and two taken. The rules are
    // stored by then, so no second fetch starts.
    void robots_done(const std::string& key, std::optional<RobotsTxt> rules) {
        for (auto& request : policy.robots_done(key, std::move(rules))) {
            places.give_back();
            admit(std::move(request));
        }
    }

    // ---- downloading ----

    // Starts a request its slot let go; false when no handler takes it.
    bool start(Request request, const std::string& host) {
        const DownloadHandler* handler = handlers.for_request(request);
        if (!handler) {
            // The place was taken in admit, and no transfer will end to return it. The false below
            // keeps the slot from counting this request, so finished is not called for it either.
            places.give_back();
            calls.fail(request, "NotSupported", "Unsupported URL scheme: no handler available for that scheme", nullptr,
                       Failed::download);
            return false;
        }
        if (browser && handlers.browser_for(request)) {
            // The host travels with the job so that finish_browser_jobs can free the right slot.
            browser->submit(std::move(request), host);
            return true;
        }
        auto transfer = make_transfer(std::move(request), handler);
        transfer->slot = host;
        // This reference outlives the move into launch: the transfer stays where it is on the
        // heap, and only the pointer to it moves.
        const Request& asked = transfer->request;
        // Only a plain download's status is the site's own (a service's reply says it in its body).
        if (handler == &handlers.plain())
            transfer->follows_redirect = [this, &asked](int status, const Headers& headers) { return policy.follows(asked, status, headers); };
        launch(std::move(transfer));
        return true;
    }

    // Goes straight to curl, past the slots and the places. If it needed a place, the requests
    // waiting for this very reply could hold them all and the crawl would stand still.
    void launch_robots(Request request, const std::string& key) {
        auto transfer = make_transfer(std::move(request), &handlers.plain());
        transfer->robots_netloc = key;
        launch(std::move(transfer));
    }

    // A transfer is done with its bytes: they leave the budget and waiting transfers go on.
    void release(CrawlTransfer& t) {
        // The walk over the transfers is skipped when no other one waits paused.
        if (!slots.release(t.account)) return;
        for (auto& [easy, other] : transfers)
            if (slots.resume(other->account)) curl_library().easy_pause(easy, CURLPAUSE_CONT);  // may pause it again at once
    }

    std::unique_ptr<CrawlTransfer> make_transfer(Request request, const DownloadHandler* handler) {
        return std::make_unique<CrawlTransfer>(std::move(request), *handler, options, settings, limits, slots);
    }

    void launch(std::unique_ptr<CrawlTransfer> transfer) {
        // Latency is counted from here, so time spent queued in the slot is not part of it.
        transfer->started = Clock::now();
        CURL* easy = transfer->easy.get();
        // Added to curl before it enters the map: if this throws, the transfer is destroyed and no
        // entry is left behind.
        if (curl_library().multi_add_handle(multi.get(), easy) != CURLM_OK) throw RuntimeError("curl_multi_add_handle failed");
        transfers.emplace(easy, std::move(transfer));
        // Fetches of robots.txt pass through here and are counted too.
        ++stats.requests;
    }

    // Settles one ended transfer, testing in turn for an exception from a callback, an
    // informational status, a damaged body, curl's own error and the handler's verdict; only a
    // reply past all of them reaches on_response. A robots.txt branches off early because it took
    // neither a slot nor a place.
    void finish_transfer(CURL* easy, CURLcode code) {
        curl_library().multi_remove_handle(multi.get(), easy);
        // Taken out of the map before any outcome is handled, so a close on the way cannot destroy
        // the transfer in use here.
        auto node = transfers.extract(easy);
        std::unique_ptr<CrawlTransfer> t = std::move(node.mapped());
        // An arrived body stays in the budget until the spider is done with it: a page being
        // made into a record is held as surely as one still arriving.
        struct Release {
            Impl& engine;
            CrawlTransfer& transfer;
            ~Release() { engine.release(transfer); }
        } released{*this, *t};
        if (!t->robots_netloc.empty()) return finish_robots(*t, code);
        if (!t->slot.empty()) slots.finished(t->slot);
        // Given back before the outcome is known, which leaves room for a delayed retry to take a
        // place again.
        places.give_back();
        if (t->failure) {
            auto [kind, message] = thrown_failure(t->failure);
            return calls.fail(t->request, kind, message, nullptr, Failed::download);
        }
        // Runs from launch to completion, so it includes the body and any pause for the byte
        // budget.
        double latency = std::chrono::duration<double>(Clock::now() - t->started).count();
        if (t->informational || t->head.informational())
            return calls.fail(t->request, "ResponseFailed", "unexpected " + t->head.status_text() + " from " + redact_url(t->request.url),
                              nullptr, Failed::download);
        // A transfer cut at a redirect did not run to its end, so curl's code and the state of the
        // body say nothing about the reply; the status and headers are enough to follow it.
        if (t->redirect_cut) code = CURLE_OK;
        if (auto fault = t->redirect_cut ? std::nullopt : t->body_fault(code))
            return calls.fail(t->request, fault->first, fault->second, nullptr, Failed::download);
        if (code != CURLE_OK) return transfer_failed(*t, code);
        long status = 0;
        curl_library().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Copied because the request is moved into the response by the same expression that may
        // need its URL.
        std::string url = t->request.url;
        DownloadHandler::Outcome outcome =
            t->handler->finish(t->request, static_cast<int>(status), std::move(t->response_headers), std::move(t->body));
        if (outcome.failure) return handler_failed(t->request, outcome);
        // Comes after the handler, so the delay is tuned by the status the handler found, which
        // may differ from the one curl saw.
        if (!t->slot.empty()) slots.observe(t->slot, latency, outcome.status);
        Response response(outcome.url.empty() ? url : outcome.url, outcome.status, std::move(outcome.headers),
                          std::move(outcome.body), std::move(t->request));
        on_response(std::move(response));
    }

    // Looks for the specific causes first and fails on those at once; only a curl error that none
    // of them explains is offered to the retry policy.
    void transfer_failed(CrawlTransfer& t, CURLcode code) {
        if (t.too_big)
            return calls.fail(t.request, "IgnoreRequest", "Cancelled download: response larger than download max size",
                              nullptr, Failed::cut);
        // libcurl's own caps on header lines report themselves as out of memory.
        if (t.headers_too_large || code == CURLE_OUT_OF_MEMORY)
            return calls.fail(t.request, "ResponseFailed", limits.headers_message(t.headers_too_large), nullptr, Failed::download);
        // These two codes mean a folded line only while no header has come yet; later they go on
        // to the general message.
        if (t.head.awaiting_first_header() && (code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_WEIRD_SERVER_REPLY))
            return calls.fail(t.request, "ResponseFailed", "Invalid header: a folded line right after the status line",
                              nullptr, Failed::download);
        if (!t.head.folded_framing().empty())
            return calls.fail(t.request, "ResponseFailed", "Invalid " + t.head.folded_framing() + " header: folded over several lines",
                              nullptr, Failed::download);
        if (!t.head.conflicting_length().empty())
            return calls.fail(t.request, "ResponseFailed",
                              "Content-Length contained multiple unmatching values (" + t.head.content_length() + ", " +
                                  t.head.conflicting_length() + ")",
                              nullptr, Failed::download);
        auto [kind, message] = options.failure(code, t.error);
        // With no delay the retry goes back to the scheduler and holds no place until it is
        // admitted again.
        if (auto again = policy.retry(t.request, kind + ": " + message)) return reschedule(std::move(*again), 0);
        calls.fail(t.request, kind, message, nullptr, Failed::download);
    }

    void handler_failed(const Request& request, const DownloadHandler::Outcome& outcome) {
        const auto& [kind, message] = *outcome.failure;
        // A fatal failure ends the whole crawl rather than this one request.
        if (outcome.fatal) {
            log.error("%s", message);
            close("zyte_api_bad_key");
            return;
        }
        if (outcome.retryable) {
            // Counted the way policy.retry counts, so the wait grows with each try: retry_times 0
            // gives attempt 1 and 1 second, retry_times 3 gives attempt 4 and 8 seconds.
            int attempt = request.meta.value("retry_times", 0) + 1;
            if (auto again = policy.retry(request, kind + ": " + message))
                return reschedule(std::move(*again), FollowPolicy::backoff_delay(attempt));
            calls.fail(request, kind, message, nullptr, Failed::download);
            return;
        }
        calls.fail(request, kind, message, nullptr, Failed::cut);
    }

    // RFC 9309's rule: a robots.txt that cannot be read (no reply, a body that cannot be
    // decoded, a 5xx) disallows the whole site; a 4xx allows it; any other reply is read.
    void finish_robots(CrawlTransfer& t, CURLcode code) {
        std::string key = t.robots_netloc;
        if (t.robots_cut) code = CURLE_OK;  // what was read counts, the rest never arrived
        std::string why;
        // An empty why means the transfer itself went well. For a curl error the transfer's own
        // text is preferred, being more exact than the general words for the code.
        if (t.failure) why = thrown_failure(t.failure).second;
        else if (auto fault = t.robots_cut ? std::nullopt : t.body_fault(code)) why = fault->second;
        else if (code != CURLE_OK) why = t.error[0] ? t.error : curl_library().easy_strerror(code);
        if (!why.empty()) log.error("Error downloading %s: %s", describe(t.request), why);
        long status = 0;
        curl_library().easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (why.empty() && status >= 500) why = "status " + std::to_string(status);
        if (!why.empty()) {
            log.warning("Disallowing every page of %s: its robots.txt could not be read (%s)", redact_url(key), why);
            robots_done(key, RobotsTxt::disallow_all());
            return;
        }
        auto step = policy.on_robots_reply(t.request, static_cast<int>(status), t.response_headers);
        switch (step.action) {
            // The hop keeps the first key, so the rules found at the new address apply to the site
            // first asked, whose requests go on waiting meanwhile.
            case FollowPolicy::RobotsStep::Action::follow: return launch_robots(std::move(*step.next), key);
            case FollowPolicy::RobotsStep::Action::allow_all: return robots_done(key, std::nullopt);
            case FollowPolicy::RobotsStep::Action::read:
                // A status of 500 or more has already returned above, so this is a 4xx.
                if (status >= 400) return robots_done(key, std::nullopt);
                return robots_done(key, RobotsTxt(t.body));
        }
    }

    // ---- responses ----

    void on_response(Response response) {
        ++stats.responses;
        // Done before the policy sees the response, because the meta refresh is searched for in
        // this markup.
        limits.limit_markup(response);
        log.debug("Crawled (%d) %s", response.status(), describe(response.request()));
        // Decided before the response is handled but acted on afterwards, so the page that reaches
        // the bound is still processed.
        bool last = bounds.last_page(stats.responses);
        // A kept page the spider left open would hold its browser slot for good.
        std::shared_ptr<browser::Page> page = response.page();
        handle_response(std::move(response));
        BrowserHandler::release(page);
        if (last && !closing) close(bounds.page_bound_reached(stats.responses));
    }

    void handle_response(Response response) {
        auto step = policy.on_response(response);
        switch (step.action) {
            case FollowPolicy::Step::Action::deliver: return calls.deliver(response);
            case FollowPolicy::Step::Action::schedule: scheduler.add(std::move(*step.next)); return;
            case FollowPolicy::Step::Action::drop: return;
            case FollowPolicy::Step::Action::fail: {
                if (!step.with_response) return calls.fail(response.request(), step.kind, step.message, nullptr, Failed::filtered);
                // The response is shared so that it can outlive this call. The request is then
                // read through the shared object, as the local one has been moved from.
                auto shared = std::make_shared<const Response>(std::move(response));
                return calls.fail(shared->request(), step.kind, step.message, shared, Failed::filtered);
            }
        }
    }

    // ---- the browser and delayed retries ----

    void finish_browser_jobs() {
        if (!browser) return;
        for (auto& result : browser->take_results()) {
            // An earlier result of this batch may have closed the crawl. The slots are cleared by
            // then, so the remaining results only have their pages to give up.
            if (closing) {
                BrowserHandler::release(result.page);
                continue;
            }
            slots.finished(result.slot);
            places.give_back();
            if (result.failure) {
                calls.fail(result.request, result.failure->first, result.failure->second, nullptr, Failed::download);
                continue;
            }
            slots.observe(result.slot, std::chrono::duration<double>(Clock::now() - result.started).count(), result.status);
            Response response(result.url.empty() ? result.request.url : result.url, result.status, std::move(result.headers),
                              std::move(result.body), std::move(result.request));
            response.set_page(std::move(result.page));
            on_response(std::move(response));
        }
    }

    // Another attempt, at once or after `delay` seconds.
    void reschedule(Request again, double delay) {
        if (delay <= 0) {
            scheduler.add(std::move(again));
            return;
        }
        places.take();  // holds its place in the downloader while it waits
        policy.defer(std::move(again), delay);
    }

    void release_delayed() {
        // A due request goes through the scheduler and admit again, where it takes a place anew,
        // so the one it held while waiting is returned first.
        for (auto& request : policy.take_due()) {
            places.give_back();
            scheduler.add(std::move(request));
        }
    }

    // ---- the loop ----

    void close(const std::string& reason) {
        // The first reason stands; later calls do nothing.
        if (closing) return;
        closing = true;
        stats.finish_reason = reason;
        log.info("Closing spider (%s)", reason);
        // Handles must leave the multi handle before clear destroys them. A transfer that
        // finish_transfer is working on is no longer in this map and outlives the call.
        for (auto& [easy, transfer] : transfers) curl_library().multi_remove_handle(multi.get(), easy);
        transfers.clear();
        scheduler.clear();
        slots.clear();
        policy.clear_deferred();
        calls.close();
        if (browser) browser->close();
    }

    // True when no source of work is left. Requests waiting for a robots.txt need no test of their
    // own, as its fetch is among the transfers.
    bool idle() const {
        return transfers.empty() && scheduler.empty() && !calls.starting() && !policy.deferring() &&
               (!browser || browser->pending() == 0) && slots.idle();
    }

    // At most one second, which bounds how long a stop request goes unseen in the poll; less when
    // a slot, a close bound, a delayed retry or a browser timer is due sooner.
    int poll_timeout_ms() const {
        auto now = Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        auto until = [&](Clock::time_point at) {
            // The cast drops the fraction, so 1 ms is added to avoid waking just before the time:
            // 2.7 ms left becomes 3. A time long past gives a negative wait, which the return
            // turns into 0.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(at - now) + std::chrono::milliseconds(1));
        };
        if (auto at = slots.next_start()) until(*at);
        if (auto at = bounds.deadline()) until(*at);
        if (auto at = policy.next_due()) until(*at);
        if (browser)
            if (auto at = browser->next_timer()) until(*at);
        return static_cast<int>(std::max<long long>(0, wait.count()));
    }

    CrawlStats run() {
        log.info("Spider opened");
        calls.open();
        bounds.open(spider);
        for (;;) {
            fill();
            if (closing || idle()) break;
            if (bounds.time_is_up()) {
                close(bounds.time_bound_reached(stats.responses));
                break;
            }
            if (stop.stop_requested()) {
                close("cancelled");
                break;
            }
            int running = 0;
            curl_library().multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* msg = curl_library().multi_info_read(multi.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                // Curl's message is no longer valid once its handle is removed, so both values are
                // passed on before finish_transfer does that.
                finish_transfer(msg->easy_handle, msg->data.result);
                // close has removed the remaining handles, so there is nothing more to read.
                if (closing) break;
            }
            if (closing) break;
            finish_browser_jobs();
            if (closing) break;
            release_delayed();
            // Replies and due retries may have freed places or scheduled requests; starting those
            // now avoids sitting through a poll first.
            fill();
            if (idle()) break;
            // The browser's descriptors join curl's own in one poll, so activity on either side
            // wakes the loop.
            std::vector<curl_waitfd> extra;
            if (browser)
                for (auto [fd, out] : browser->poll_fds())
                    extra.push_back({fd, static_cast<short>(out ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN), 0});
            curl_library().multi_poll(multi.get(), extra.data(), static_cast<unsigned>(extra.size()), poll_timeout_ms(), nullptr);
            if (browser) browser->step();
        }
        // Empty only when the loop ended idle, as close records its own reason.
        if (stats.finish_reason.empty()) {
            stats.finish_reason = "finished";
            log.info("Closing spider (finished)");
        }
        // slots.clear leaves the peak alone, so it is still there after an early close.
        stats.peak_held_bytes = slots.peak_held_bytes();
        return stats;
    }
};


Engine::Engine(Spider& spider, const Settings& settings, std::stop_token stop)
    : impl_(std::make_unique<Impl>(spider, settings, std::move(stop))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Engine::~Engine() = default;
CrawlStats Engine::run() { return impl_->run(); }

CrawlStats crawl(const SpiderType& type, const Kwargs& kwargs, std::stop_token stop) {
    if (!type.from_crawler) throw TypeError(type.class_name + " cannot be instantiated");
    Settings settings = Settings::with_defaults();
    // Applied before from_crawler, so the spider is made with its class settings in place; the
    // freeze waits until it has had its chance to change them.
    settings.update(type.custom_settings, Priority::spider);
    std::unique_ptr<Spider> spider = type.from_crawler(settings, kwargs);
    settings.freeze();
    // Locals go in reverse order: the engine first, while the log scope and the spider it refers
    // to still exist.
    LogScope scope(spider->logger(), settings);
    Engine engine(*spider, settings, std::move(stop));
    return engine.run();
}

}  // namespace zanth_tessel::net::crawl
