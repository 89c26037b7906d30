/*
 * Decides what happens next to a request without downloading anything itself: whether robots.txt
 * admits it, and whether its response is followed, retried, failed or delivered. The answers are
 * steps for the caller to carry out; redirect and retry build the next request from a copy of the
 * old one and count the attempts in its meta. Two things are kept between calls: the robots.txt
 * state of each site, where requests wait until robots_done returns them, and the delayed retries,
 * which take_due hands out.
 */
#include "net/crawl/follow_policy.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "net/crawl/canonical_url.hpp"
#include "net/crawl/request_text.hpp"
#include "net/url.hpp"
#include "support/regex.hpp"

namespace zanth_tessel::net::crawl {

namespace {

// Other 3xx statuses, such as 300 and 304, are not followed even with a Location.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// `location` resolved against `base`, "" when it cannot be.
std::string resolve(const std::string& base, const std::string& location) {
    // A malformed address may throw here; the empty string lets callers treat that as an ordinary
    // case.
    try {
        return urljoin(base, safe_url_string(location));
    } catch (const std::exception&) {
        return "";
    }
}

std::string reason_phrase(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Time-out";
        case 522: return "Unknown Status";
        case 524: return "Unknown Status";
        default: return "";
    }
}

std::vector<int> codes(const Settings& settings, std::string_view name) {
    std::vector<int> out;
    for (const auto& v : settings.get(name, Value::array())) out.push_back(v.get<int>());
    return out;
}

bool contains(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

}  // namespace

FollowPolicy::FollowPolicy(const Settings& settings, logging::Logger& log)
    : log_(log),
      redirect_enabled_(settings.get_bool("REDIRECT_ENABLED", true)),
      metarefresh_enabled_(settings.get_bool("METAREFRESH_ENABLED", true)),
      retry_enabled_(settings.get_bool("RETRY_ENABLED", true)),
      robots_obey_(settings.get_bool("ROBOTSTXT_OBEY", false)),
      redirect_max_(static_cast<int>(settings.get_int("REDIRECT_MAX_TIMES", 20))),
      retry_times_(static_cast<int>(settings.get_int("RETRY_TIMES", 2))),
      metarefresh_maxdelay_(settings.get_double("METAREFRESH_MAXDELAY", 100)),
      retry_codes_(codes(settings, "RETRY_HTTP_CODES")),
      allowed_codes_(codes(settings, "HTTPERROR_ALLOWED_CODES")),
      user_agent_(settings.get_string("USER_AGENT", "zanth_tessel crawler")) {}

// Must agree with the redirect branch of on_response: a transfer may be cut short on this answer,
// and its reply then has to be followed there.
bool FollowPolicy::follows(const Request& request, int status, const Headers& headers) const {
    return redirect_enabled_ && !request.meta.value("dont_redirect", false) && is_redirect(status) && headers.contains("Location");
}

// The order decides: redirects and meta refreshes come before the retry codes, and those before
// the allowed statuses. With redirects off, a 302 falls through and ends as HttpError unless it is
// retried or allowed.
FollowPolicy::Step FollowPolicy::on_response(const Response& response) const {
    const Request& request = response.request();
    int status = response.status();
    if (redirect_enabled_ && !request.meta.value("dont_redirect", false)) {
        if (is_redirect(status) && response.headers().contains("Location")) {
            const std::string location = *response.headers().get("Location");
            std::string target = resolve(request.url, location);
            if (target.empty())
                return {Step::Action::fail, std::nullopt, "ValueError",
                        "Invalid URL in the Location header: '" + redact_url(location) + "'", false};
            // A 307 or 308 repeats method and body, and so does a 301 unless it answers a POST: a
            // 301 to a PUT stays a PUT.
            bool to_get = status == 302 || status == 303 || (status == 301 && request.method == "POST");
            return redirect(request, target, to_get, "redirect");
        }
        if (metarefresh_enabled_ && response.kind() == ResponseKind::html)
            if (auto target = meta_refresh(response)) return redirect(request, *target, true, "meta refresh");
    }
    // Once the retries are used up this falls through, so with RETRY_TIMES 2 and 503 among the
    // codes, the third 503 ends as HttpError with its response attached, unless that status is
    // allowed.
    if (contains(retry_codes_, status))
        if (auto again = retry(request, std::to_string(status) + " " + reason_phrase(status)))
            return {Step::Action::schedule, std::move(again), {}, {}, false};
    if (!allowed(request, status)) {
        log_.info("Ignoring response <%d %s>: HTTP status code is not handled or not allowed", status,
                  redact_url(response.url()));
        return {Step::Action::fail, std::nullopt, "HttpError", "Ignoring non-200 response", true};
    }
    return {};
}

// The setting and the request's own list add to the 2xx range; they do not replace it.
bool FollowPolicy::allowed(const Request& request, int status) const {
    if ((status >= 200 && status < 300) || contains(allowed_codes_, status) ||
        request.meta.value("handle_httpstatus_all", false))
        return true;
    if (request.meta.contains("handle_httpstatus_list"))
        for (const auto& v : request.meta["handle_httpstatus_list"])
            if (v.is_number_integer() && v.get<int>() == status) return true;
    return false;
}

std::optional<std::string> FollowPolicy::meta_refresh(const Response& response) const {
    // Two patterns are needed because http-equiv and content may come in either order. Being
    // static, each is compiled once.
    static const Regex pattern(
        R"(<meta\s[^>]*http-equiv\s*=\s*["']?refresh["']?[^>]*content\s*=\s*["']\s*(\d*\.?\d+)\s*[;,]?\s*(?:url\s*=\s*)?([^"']*)["'])",
        Regex::IGNORECASE);
    static const Regex reversed(
        R"(<meta\s[^>]*content\s*=\s*["']\s*(\d*\.?\d+)\s*[;,]?\s*(?:url\s*=\s*)?([^"']*)["'][^>]*http-equiv\s*=\s*["']?refresh)",
        Regex::IGNORECASE);
    // Only the first 4096 bytes are searched, which bounds the work on large pages; a refresh
    // further down is not seen.
    std::string_view head = std::string_view(response.markup()).substr(0, 4096);
    auto m = pattern.search(head);
    if (!m) m = reversed.search(head);
    if (!m) return std::nullopt;
    // A content of "5; url=/next" gives interval 5 and url "/next". A content of "30" gives an
    // empty url, a page that reloads itself, and is not followed. The interval is only compared
    // with the limit, not waited for.
    double interval = std::stod(m->str(1));
    std::string url = m->str(2);
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
    if (url.empty() || interval >= metarefresh_maxdelay_) return std::nullopt;
    std::string target = resolve(response.url(), url);
    if (target.empty()) return std::nullopt;
    return target;
}

FollowPolicy::Step FollowPolicy::redirect(const Request& source, const std::string& target, bool to_get,
                                          const char* what) const {
    // The count travels in meta along the chain: with a limit of 20, redirect_times 19 becomes 20
    // and is followed, while 20 becomes 21 and fails.
    int times = source.meta.value("redirect_times", 0) + 1;
    if (times > redirect_max_) {
        log_.debug("Discarding %s: max redirections reached", describe(source));
        return {Step::Action::fail, std::nullopt, "IgnoreRequest", "max redirections reached", false};
    }
    std::string scheme = scheme_of(target);
    if (!is_http_scheme(scheme)) {
        log_.debug("Dropped redirect with scheme %s: %s", scheme, redact_url(target));
        return {Step::Action::drop, std::nullopt, {}, {}, false};
    }
    // The copy carries the meta along, so retries already spent still count at the new address.
    Request next = source;
    // A fragment names a place in the page, not another page: the page is fetched and recorded
    // under its URL alone, as a link with one is.
    next.url = target.substr(0, target.find('#'));
    next.meta["redirect_times"] = times;
    if (!next.meta.contains("redirect_urls")) next.meta["redirect_urls"] = Value::array();
    next.meta["redirect_urls"].push_back(source.url);
    next.priority = source.priority + 2;
    // The headers that describe the body go with it. A HEAD stays a HEAD, as a GET would fetch a
    // body that was not asked for.
    if (to_get && source.method != "HEAD") {
        next.method = "GET";
        next.body.clear();
        next.headers.erase("Content-Type");
        next.headers.erase("Content-Length");
    }
    // Credentials stay with their server: another host or port, or a change of scheme.
    if (url_origin(target) != url_origin(source.url)) {
        next.headers.erase("Authorization");
        next.headers.erase("Cookie");
    }
    log_.debug("Redirecting (%s) to %s from %s", what, describe(next), describe(source));
    return {Step::Action::schedule, std::move(next), {}, {}, false};
}

std::optional<Request> FollowPolicy::retry(const Request& request, const std::string& reason) const {
    if (!retry_enabled_ || request.meta.value("dont_retry", false)) return std::nullopt;
    // The failure at hand is counted in: with a limit of 2, retry_times 0 and 1 give another try,
    // and 2 gives up after three downloads.
    int done = request.meta.value("retry_times", 0) + 1;
    int allowed = request.meta.value("max_retry_times", retry_times_);
    if (done > allowed) {
        log_.error("Gave up retrying %s (failed %d times): %s", describe(request), done, reason);
        return std::nullopt;
    }
    Request again = request;
    again.meta["retry_times"] = done;
    // The method, URL and body are the same as before, so the duplicate filter would otherwise
    // take it for a repeat.
    again.dont_filter = true;
    again.priority = request.priority - 1;
    log_.debug("Retrying %s (failed %d times): %s", describe(request), done, reason);
    return again;
}

// Doubles from 1 second: attempts 1, 2 and 3 give 1, 2 and 4, and from attempt 7 on the 64 or more
// is cut to 60. An attempt below 1 counts as the first.
double FollowPolicy::backoff_delay(int attempt) { return std::min(60.0, std::ldexp(1.0, std::max(0, attempt - 1))); }

// Entries stay in order of arrival, not of due time, so take_due and next_due both walk the whole
// list.
void FollowPolicy::defer(Request request, double delay) {
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
    deferred_.emplace_back(std::chrono::steady_clock::now() + wait, std::move(request));
}

std::vector<Request> FollowPolicy::take_due() {
    auto now = std::chrono::steady_clock::now();
    std::vector<Request> due;
    for (std::size_t i = 0; i < deferred_.size();) {
        if (deferred_[i].first > now) {
            ++i;
            continue;
        }
        due.push_back(std::move(deferred_[i].second));
        // The next entry slides into index i, so i must not advance here or that entry would be
        // skipped.
        deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return due;
}

std::optional<std::chrono::steady_clock::time_point> FollowPolicy::next_due() const {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const auto& [at, request] : deferred_)
        if (!earliest || at < *earliest) earliest = at;
    return earliest;
}

// Takes the request over only for fetch and wait; for pass and forbidden it is left intact for the
// caller to use.
FollowPolicy::Admission FollowPolicy::admit(Request& request) {
    if (!robots_obey_ || request.meta.value("dont_obey_robotstxt", false)) return {};
    std::string key = netloc_key(request.url);
    auto& state = robots_[key];
    if (!state.done) {
        // An empty list means no fetch is under way, because a request stays in it until the reply
        // has come. So the first gets fetch and those after it wait.
        bool first = state.waiting.empty();
        state.waiting.push_back(std::move(request));
        return {first ? Gate::fetch : Gate::wait, std::move(key)};
    }
    // A site that is done but has no rules allows everything.
    if (state.rules && !state.rules->can_fetch(request.url, user_agent_)) {
        log_.debug("Forbidden by robots.txt: %s", describe(request));
        return {Gate::forbidden, {}};
    }
    return {};
}

Request FollowPolicy::robots_request(const std::string& key) {
    Request request(key + "/robots.txt");
    request.priority = 1000;
    request.dont_filter = true;
    return request;
}

FollowPolicy::RobotsStep FollowPolicy::on_robots_reply(const Request& fetch, int status, const Headers& headers) const {
    if (!is_redirect(status) || !redirect_enabled_ || !headers.contains("Location")) return {};
    // A moved robots.txt is read where it moved to, like any redirected request.
    int times = fetch.meta.value("redirect_times", 0) + 1;
    std::string target = resolve(fetch.url, *headers.get("Location"));
    // A chain that is too long or leaves http opens the site, unlike a robots.txt that cannot be
    // read, for which the engine passes rules that disallow everything.
    if (times > redirect_max_ || !is_http_scheme(scheme_of(target))) return {RobotsStep::Action::allow_all, std::nullopt};
    log_.debug("Redirecting (%d) to <GET %s> from %s", status, redact_url(target), describe(fetch));
    Request next = fetch;
    next.url = target;
    next.meta["redirect_times"] = times;
    return {RobotsStep::Action::follow, std::move(next)};
}

// done is set before the waiting requests are returned, so that admitting them again tests the
// rules instead of queueing them once more. Only the part of the rules for this user agent is
// kept, and later requests to the site reuse it without another fetch.
std::vector<Request> FollowPolicy::robots_done(const std::string& key, std::optional<RobotsTxt> rules) {
    auto& state = robots_[key];
    state.done = true;
    state.rules = rules ? std::optional<RobotsTxt>(rules->for_agent(user_agent_)) : std::nullopt;
    return std::exchange(state.waiting, {});
}

}  // namespace zanth_tessel::net::crawl
