#pragma once
// What the crawl does with a reply before the spider sees it: follows a redirect (3xx with a
// Location) or a meta refresh as another request, retries a retryable status or failure (with a
// back-off for a service that turned it away), fails a status the spider does not handle, and
// gates each request on its site's robots.txt when the crawl obeys it. It decides; the engine
// schedules, fetches and calls back.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/crawl/request.hpp"
#include "net/crawl/response.hpp"
#include "net/crawl/robots.hpp"
#include "net/crawl/settings.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::net::crawl {

class FollowPolicy {
public:
    struct Step {
        enum class Action { deliver, schedule, fail, drop };
        Action action = Action::deliver;
        std::optional<Request> next;  // schedule: the request to schedule
        std::string kind, message;    // fail: the failure for the errback
        bool with_response = false;   // fail: it carries the response (an HTTP error status)
    };

    enum class Gate { pass, wait, fetch, forbidden };
    struct Admission {
        Gate gate = Gate::pass;
        std::string robots_key;  // wait, fetch: the site whose robots.txt it waits for
    };

    struct RobotsStep {
        enum class Action { read, follow, allow_all };
        Action action = Action::read;
        std::optional<Request> next;  // follow: the fetch where the robots.txt moved
    };

    FollowPolicy(const Settings& settings, logging::Logger& log);

    // deliver: to the callback; schedule: a redirect or retry instead; fail: the errback; drop.
    Step on_response(const Response& response) const;
    // Whether a reply of `status` with these headers to `request` is a redirect followed
    // (whose body then matters to no one).
    bool follows(const Request& request, int status, const Headers& headers) const;
    // The next attempt of a request that failed for `reason`; none when retries are off, the
    // request has dont_retry or its attempts are used up.
    std::optional<Request> retry(const Request& request, const std::string& reason) const;
    // The wait before another attempt of a request the scraping service turned away (busy, rate
    // limited): one second, doubling, at most a minute.
    static double backoff_delay(int attempt);
    // Retries waiting out a back-off: one is due `delay` seconds from now.
    void defer(Request request, double delay);
    std::vector<Request> take_due();
    std::optional<std::chrono::steady_clock::time_point> next_due() const;
    bool deferring() const { return !deferred_.empty(); }
    void clear_deferred() { deferred_.clear(); }

    // Whether `request` may be downloaded now. wait and fetch keep the request until its site's
    // robots.txt is known (fetch: the caller starts that fetch); forbidden leaves it.
    Admission admit(Request& request);
    static Request robots_request(const std::string& key);
    // What a robots.txt fetch's reply leads to: read its body, follow it where it moved, or
    // allow everything (a redirect that cannot be followed).
    RobotsStep on_robots_reply(const Request& fetch, int status, const Headers& headers) const;
    // The site's rules are known (none: everything is allowed); the requests that waited.
    std::vector<Request> robots_done(const std::string& key, std::optional<RobotsTxt> rules);

private:
    struct RobotsState {
        bool done = false;
        std::optional<RobotsTxt> rules;
        std::vector<Request> waiting;
    };

    logging::Logger& log_;
    bool redirect_enabled_, metarefresh_enabled_, retry_enabled_, robots_obey_;
    int redirect_max_, retry_times_;
    double metarefresh_maxdelay_;
    std::vector<int> retry_codes_, allowed_codes_;
    std::string user_agent_;
    std::unordered_map<std::string, RobotsState> robots_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Request>> deferred_;

    std::optional<std::string> meta_refresh(const Response& response) const;
    Step redirect(const Request& source, const std::string& target, bool to_get, const char* what) const;
    bool allowed(const Request& request, int status) const;
};

}  // namespace zanth_tessel::net::crawl
