#include "net/crawl/engine.hpp"

#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/browser/page.hpp"
#include "net/crawl/browser_handler.hpp"
#include "net/crawl/canonical_url.hpp"
#include "net/crawl/download_handlers.hpp"
#include "net/crawl/robots.hpp"
#include "net/curl_library.hpp"
#include "net/url.hpp"
#include "support/log_file.hpp"
#include "support/logger.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/regex.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::net::crawl {

namespace {

using Clock = std::chrono::steady_clock;

std::string describe(const Request& request) { return "<" + request.method + " " + redact_url(request.url) + ">"; }

std::string scheme_of(const std::string& url) {
    std::size_t colon = url.find(':');
    if (colon == std::string::npos) return "";
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

std::string host_of(const std::string& url) {
    try {
        return urlsplit(url).hostname().value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

std::string netloc_key(const std::string& url) {
    try {
        auto parts = urlsplit(url);
        return parts.scheme + "://" + parts.netloc;
    } catch (const std::exception&) {
        return "";
    }
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_library().easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_library().share_cleanup(share); }
};

// The wait before another attempt of a request the scraping service turned away (busy, rate
// limited): one second, doubling, at most a minute.
double backoff_delay(int attempt) { return std::min(60.0, std::ldexp(1.0, std::max(0, attempt - 1))); }

// LOG_LEVEL as the logging module takes it: a level name or a number.
logging::Level log_level_from(const Value& value) {
    if (value.is_number()) {
        double n = value.get<double>();
        return n <= 10 ? logging::Level::debug : n <= 20 ? logging::Level::info : n <= 30 ? logging::Level::warning : logging::Level::error;
    }
    std::string name = value.is_string() ? value.get<std::string>() : "";
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "DEBUG" || name == "NOTSET") return logging::Level::debug;
    if (name == "INFO") return logging::Level::info;
    if (name == "WARNING" || name == "WARN") return logging::Level::warning;
    if (name == "ERROR" || name == "CRITICAL") return logging::Level::error;
    throw ValueError("unknown LOG_LEVEL: " + name);
}

// Applies the crawl's LOG_LEVEL to the spider's logger (the crawl's own log) while it runs.
class LevelScope {
public:
    LevelScope(logging::Logger& logger, logging::Level level) : logger_(logger), saved_(logger.level()) {
        logger_.set_level(level);
    }
    ~LevelScope() { logger_.set_level(saved_); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    logging::Logger& logger_;
    logging::Level saved_;
};

// The failure kinds the framework reports for transport errors, with their messages.
std::pair<std::string, std::string> failure_of(CURLcode code, const char* detail, double timeout) {
    std::string text = detail && *detail ? detail : curl_library().easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {"TimeoutError", "User timeout caused connection failure: Getting URL took longer than " +
                                        std::to_string(static_cast<int>(timeout)) + " seconds."};
        case CURLE_COULDNT_CONNECT:
            return {"ConnectionRefusedError", "Connection was refused by other side: " + text};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {"DNSLookupError", "DNS lookup failed: " + text};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return {"SSLError", text};
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return {"ResponseNeverReceived", text};
        case CURLE_BAD_CONTENT_ENCODING:
            return {"ContentDecodingError", text};
        default:
            return {"ConnectionLost", text};
    }
}

}  // namespace

void prepare_libraries() {
    curl_library();
    xmlInitParser();
}

std::string request_fingerprint(const Request& request) {
    return digest::sha256_hex(request.method + '\n' + canonicalize_url(request.url) + '\n' + request.body);
}

struct Engine::Impl {
    struct Transfer {
        Request request;
        std::unique_ptr<CURL, CurlEasyDeleter> easy;
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        std::string body;
        Headers response_headers;
        std::size_t received = 0;
        bool too_big = false;
        bool checked_size = false;
        std::size_t header_bytes = 0;  // of the current reply's head and trailers
        bool headers_too_large = false;
        bool robots_cut = false;  // a robots.txt read up to the bytes that count
        std::size_t held = 0;          // body bytes counted against DOWNLOAD_HELD_BYTES_MAX
        std::uint64_t holder_order = 0; // when it first held bytes (the oldest may always go on)
        bool paused = false;
        std::string slot;
        std::string robots_netloc;  // set for a robots.txt fetch
        Clock::time_point started;
        char error[CURL_ERROR_SIZE] = {0};
        Impl* impl = nullptr;
        const DownloadHandler* handler = nullptr;
    };
    struct Slot {
        int active = 0;
        std::deque<Request> queue;
        Clock::time_point next_start{};
        double delay = 0;
    };
    struct RobotsState {
        bool done = false;
        std::optional<RobotsTxt> rules;
        std::vector<Request> waiting;
    };

    Spider& spider;
    const Settings& settings;
    logging::Logger& log;
    CURLM* multi = nullptr;
    std::unique_ptr<CURLSH, ShareDeleter> cookies;  // one cookie jar for the whole crawl
    std::unique_ptr<BrowserHandler> browser;

    // Settings read once.
    std::size_t concurrency;
    int per_host;
    double download_timeout, dns_timeout, download_delay;
    long long maxsize, warnsize, pagecount_limit, held_max, header_max, markup_max;
    double close_timeout;
    int depth_limit;
    bool redirect_enabled, metarefresh_enabled, retry_enabled, robots_obey, autothrottle;
    int redirect_max, retry_times;
    double metarefresh_maxdelay, throttle_start, throttle_max, throttle_target;
    std::vector<int> retry_codes, allowed_codes;
    std::string user_agent;
    std::optional<Regex> offsite;
    HandlerTable handlers;

    std::map<int, std::deque<Request>, std::greater<int>> scheduled;
    std::size_t scheduled_count = 0;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, Slot> slots;
    std::size_t downloader_count = 0;  // queued in slots + transferring
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    // The response-bytes budget: bytes held by transfers still receiving, the transfers holding
    // some (oldest first), and whether any transfer waits for room.
    std::size_t held_bytes = 0;
    std::set<std::pair<std::uint64_t, Transfer*>> holders;
    std::uint64_t next_holder = 0;
    std::size_t paused_count = 0;
    std::unordered_map<std::string, RobotsState> robots;
    std::vector<std::pair<Clock::time_point, Request>> delayed;  // retries waiting out a back-off
    std::optional<Generator<Request>> start_requests;
    CrawlStats stats;
    bool closing = false;
    Clock::time_point close_deadline;

    std::stop_token stop;

    Impl(Spider& s, const Settings& st, std::stop_token stop_token)
        : spider(s), settings(st), log(s.logger()), handlers(HandlerTable::from_settings(st)), stop(std::move(stop_token)) {
        concurrency = static_cast<std::size_t>(std::max<long long>(1, st.get_int("CONCURRENT_REQUESTS", 16)));
        per_host = static_cast<int>(std::max<long long>(1, st.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8)));
        download_timeout = st.get_double("DOWNLOAD_TIMEOUT", 180);
        dns_timeout = st.get_double("DNS_TIMEOUT", 60);
        download_delay = st.get_double("DOWNLOAD_DELAY", 0);
        maxsize = st.get_int("DOWNLOAD_MAXSIZE", 0);
        held_max = st.get_int("DOWNLOAD_HELD_BYTES_MAX", 0);
        header_max = st.get_int("DOWNLOAD_HEADER_MAXSIZE", 0);
        markup_max = st.get_int("HTML_PARSE_MAXSIZE", 0);
        warnsize = st.get_int("DOWNLOAD_WARNSIZE", 0);
        pagecount_limit = st.get_int("CLOSESPIDER_PAGECOUNT", 0);
        close_timeout = st.get_double("CLOSESPIDER_TIMEOUT", 0);
        depth_limit = static_cast<int>(st.get_int("DEPTH_LIMIT", 0));
        redirect_enabled = st.get_bool("REDIRECT_ENABLED", true);
        redirect_max = static_cast<int>(st.get_int("REDIRECT_MAX_TIMES", 20));
        metarefresh_enabled = st.get_bool("METAREFRESH_ENABLED", true);
        metarefresh_maxdelay = st.get_double("METAREFRESH_MAXDELAY", 100);
        retry_enabled = st.get_bool("RETRY_ENABLED", true);
        retry_times = static_cast<int>(st.get_int("RETRY_TIMES", 2));
        robots_obey = st.get_bool("ROBOTSTXT_OBEY", false);
        autothrottle = st.get_bool("AUTOTHROTTLE_ENABLED", false);
        throttle_start = st.get_double("AUTOTHROTTLE_START_DELAY", 5);
        throttle_max = st.get_double("AUTOTHROTTLE_MAX_DELAY", 60);
        throttle_target = std::max(0.01, st.get_double("AUTOTHROTTLE_TARGET_CONCURRENCY", 1));
        for (const auto& v : st.get("RETRY_HTTP_CODES", Value::array())) retry_codes.push_back(v.get<int>());
        for (const auto& v : st.get("HTTPERROR_ALLOWED_CODES", Value::array())) allowed_codes.push_back(v.get<int>());
        user_agent = st.get_string("USER_AGENT", "zanth_tessel crawler");
        build_offsite();
        multi = curl_library().multi_init();
        if (!multi) throw RuntimeError("curl_multi_init failed");
        cookies.reset(curl_library().share_init());
        if (!cookies) throw RuntimeError("curl_share_init failed");
        curl_library().share_setopt(cookies.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        if (handlers.uses_browser()) browser = std::make_unique<BrowserHandler>(st, log);
    }
    ~Impl() {
        browser.reset();
        for (auto& [easy, transfer] : transfers) curl_library().multi_remove_handle(multi, easy);
        transfers.clear();
        curl_library().multi_cleanup(multi);
    }

    void build_offsite() {
        std::string alternatives;
        for (const auto& domain : spider.allowed_domains) {
            if (domain.empty()) continue;
            if (!alternatives.empty()) alternatives += "|";
            alternatives += Regex::escape(domain);
        }
        if (!alternatives.empty()) offsite.emplace("^(.*\\.)?(" + alternatives + ")$", Regex::IGNORECASE);
    }

    // ---- scheduling ----

    void enqueue(Request request) {
        // Every request is sent escaped (a space in a sitemap location would fail the transfer),
        // as the links the crawler extracts are.
        try {
            request.url = safe_url_string(request.url);
        } catch (const std::exception& e) {
            log.debug("Dropped request with a bad URL %s: %s", describe(request), e.what());
            return;
        }
        std::string scheme = scheme_of(request.url);
        if (scheme != "http" && scheme != "https") {
            log.debug("Dropped request with scheme %s: %s", scheme.empty() ? "(none)" : scheme, describe(request));
            return;
        }
        if (!request.dont_filter) {
            if (offsite) {
                std::string host = host_of(request.url);
                if (!offsite->search(host)) {
                    log.debug("Filtered offsite request to '%s': %s", host, describe(request));
                    return;
                }
            }
            std::string fingerprint;
            try {
                fingerprint = request_fingerprint(request);
            } catch (const std::exception& e) {
                log.debug("Dropped request with a bad URL %s: %s", describe(request), e.what());
                return;
            }
            if (!seen.insert(std::move(fingerprint)).second) {
                log.debug("Filtered duplicate request: %s", describe(request));
                return;
            }
        }
        int priority = request.priority;
        scheduled[priority].push_back(std::move(request));
        ++scheduled_count;
    }

    std::optional<Request> next_scheduled() {
        if (scheduled.empty()) return std::nullopt;
        auto it = scheduled.begin();
        Request request = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) scheduled.erase(it);
        --scheduled_count;
        return request;
    }

    // Output of a callback: depth limit, then the scheduler.
    void schedule_from(const Response* response, Request request) {
        if (response) {
            long long depth = response->meta().value("depth", 0LL) + 1;
            request.meta["depth"] = depth;
            if (depth_limit > 0 && depth > depth_limit) {
                log.debug("Ignoring link (depth > %d): %s", depth_limit, redact_url(request.url));
                return;
            }
        } else if (!request.meta.contains("depth")) {
            request.meta["depth"] = 0;
        }
        enqueue(std::move(request));
    }

    bool pull_start_request() {
        if (!start_requests) return false;
        try {
            auto next = start_requests->next();
            if (!next) {
                start_requests.reset();
                return false;
            }
            schedule_from(nullptr, std::move(*next));
        } catch (const std::exception& e) {
            log.error("Error while obtaining start requests: %s", e.what());
            start_requests.reset();
            return false;
        }
        return true;
    }

    // ---- downloading ----

    void fill() {
        while (!closing && downloader_count < concurrency) {
            if (scheduled_count == 0 && !pull_start_request()) break;
            auto request = next_scheduled();
            if (!request) continue;
            admit(std::move(*request));
        }
        start_ready_slots();
    }

    // A scheduled request enters the downloader, after robots.txt when the crawl obeys it.
    void admit(Request request) {
        if (robots_obey && !request.meta.value("dont_obey_robotstxt", false)) {
            std::string key = netloc_key(request.url);
            auto& state = robots[key];
            if (!state.done) {
                bool first = state.waiting.empty();
                ++downloader_count;
                state.waiting.push_back(std::move(request));
                if (first) start_robots_fetch(key);
                return;
            }
            if (state.rules && !state.rules->can_fetch(request.url, user_agent)) {
                log.debug("Forbidden by robots.txt: %s", describe(request));
                fail(request, "IgnoreRequest", "Forbidden by robots.txt", nullptr, false);
                return;
            }
        }
        ++downloader_count;
        std::string host = host_of(request.url);
        auto& slot = slots[host];
        if (slot.delay == 0) slot.delay = autothrottle ? std::max(throttle_start, download_delay) : download_delay;
        slot.queue.push_back(std::move(request));
    }

    void start_robots_fetch(const std::string& key) {
        Request request(key + "/robots.txt");
        request.priority = 1000;
        request.dont_filter = true;
        auto transfer = make_transfer(std::move(request), plain_handler());
        transfer->robots_netloc = key;
        launch(std::move(transfer));
    }

    void robots_done(const std::string& key, std::optional<RobotsTxt> rules) {
        auto& state = robots[key];
        state.done = true;
        state.rules = std::move(rules);
        auto waiting = std::move(state.waiting);
        state.waiting.clear();
        for (auto& request : waiting) {
            --downloader_count;
            admit(std::move(request));
        }
    }

    void start_ready_slots() {
        auto now = Clock::now();
        for (auto& [host, slot] : slots) {
            while (!slot.queue.empty() && slot.active < per_host && now >= slot.next_start) {
                Request request = std::move(slot.queue.front());
                slot.queue.pop_front();
                if (slot.delay > 0) slot.next_start = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(slot.delay));
                const DownloadHandler* handler = handlers.for_request(request);
                if (!handler) {
                    --downloader_count;
                    fail(request, "NotSupported", "Unsupported URL scheme: no handler available for that scheme",
                         nullptr, true);
                    continue;
                }
                ++slot.active;
                if (browser && handlers.browser_for(request)) {
                    browser->submit(std::move(request), host);
                    if (slot.delay > 0) break;
                    continue;
                }
                auto transfer = make_transfer(std::move(request), handler);
                transfer->slot = host;
                launch(std::move(transfer));
                if (slot.delay > 0) break;
            }
        }
    }

    const DownloadHandler* plain_handler() const { return &handlers.plain(); }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t n = size * count;
        Impl& impl = *t->impl;
        if (!t->checked_size) {
            t->checked_size = true;
            curl_off_t expected = -1;
            curl_library().easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            if (impl.maxsize > 0 && expected > impl.maxsize) {
                impl.log.error("Cancelling download of %s: expected response size (%lld) larger than download max size (%lld).",
                               redact_url(t->request.url), static_cast<long long>(expected), impl.maxsize);
                t->too_big = true;
                return 0;
            }
            if (impl.warnsize > 0 && expected > impl.warnsize)
                impl.log.warning("Expected response size (%lld) larger than download warn size (%lld) in request %s.",
                                 static_cast<long long>(expected), impl.warnsize, describe(t->request));
        }
        if (impl.held_max > 0 && !impl.room_for(*t, n)) {
            // The budget is full: curl keeps this data and hands it again once room is made.
            t->paused = true;
            ++impl.paused_count;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (!t->robots_netloc.empty() && t->body.size() + n >= RobotsTxt::max_bytes) {
            // Only the first bytes of a robots.txt are read: the rest need not arrive.
            t->body.append(data, RobotsTxt::max_bytes - t->body.size());
            t->robots_cut = true;
            return 0;
        }
        std::size_t before = t->received;
        t->received += n;
        if (impl.maxsize > 0 && static_cast<long long>(t->received) > impl.maxsize) {
            impl.log.error("Received (%zu) bytes larger than download max size (%lld) in request %s.", t->received,
                           impl.maxsize, describe(t->request));
            t->too_big = true;
            return 0;
        }
        if (impl.warnsize > 0 && static_cast<long long>(before) <= impl.warnsize &&
            static_cast<long long>(t->received) > impl.warnsize)
            impl.log.warning("Received (%zu) bytes larger than download warn size (%lld) in request %s.", t->received,
                             impl.warnsize, describe(t->request));
        t->body.append(data, n);
        impl.hold(*t, n);
        return n;
    }

    // Whether `t` may take `n` more bytes: within the budget, or as the oldest holder (so the
    // crawl always moves on, even with a response larger than the budget).
    bool room_for(const Transfer& t, std::size_t n) const {
        if (held_bytes + n <= static_cast<std::size_t>(held_max)) return true;
        if (holders.empty()) return true;
        return holders.begin()->second == &t;
    }

    void hold(Transfer& t, std::size_t n) {
        if (t.held == 0) {
            t.holder_order = next_holder++;
            holders.emplace(t.holder_order, &t);
        }
        t.held += n;
        held_bytes += n;
        stats.peak_held_bytes = std::max(stats.peak_held_bytes, held_bytes);
    }

    // A transfer is done with its bytes: they leave the budget and waiting transfers go on.
    void release(Transfer& t) {
        if (t.held > 0) {
            holders.erase({t.holder_order, &t});
            held_bytes -= t.held;
            t.held = 0;
        }
        if (t.paused) {
            t.paused = false;
            --paused_count;
        }
        if (paused_count == 0) return;
        for (auto& [easy, other] : transfers) {
            if (!other->paused) continue;
            other->paused = false;
            --paused_count;
            curl_library().easy_pause(easy, CURLPAUSE_CONT);  // may pause it again at once
        }
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) t->header_bytes = 0;
        t->header_bytes += n;
        if (t->impl->header_max > 0 && static_cast<long long>(t->header_bytes) > t->impl->header_max) {
            t->headers_too_large = true;  // trailer lines without end would grow the headers for good
            return 0;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            t->response_headers = Headers();  // a new head (after 100 Continue)
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            t->response_headers.add(line.substr(0, colon), std::string(value));
        }
        return n;
    }

    std::unique_ptr<Transfer> make_transfer(Request request, const DownloadHandler* handler) {
        const CurlLibrary& lib = curl_library();
        auto t = std::make_unique<Transfer>();
        t->impl = this;
        t->handler = handler;
        t->request = std::move(request);
        t->easy.reset(lib.easy_init());
        if (!t->easy) throw RuntimeError("curl_easy_init failed");
        CURL* e = t->easy.get();
        DownloadHandler::Setup setup = handler->prepare(t->request, settings);
        lib.easy_setopt(e, CURLOPT_URL, setup.url.c_str());
        lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        lib.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        lib.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
        lib.easy_setopt(e, CURLOPT_SHARE, cookies.get());
        lib.easy_setopt(e, CURLOPT_COOKIEFILE, "");
        lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        lib.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        lib.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        if (download_timeout > 0) lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(download_timeout * 1000));
        if (dns_timeout > 0) lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(dns_timeout * 1000));
        if (setup.method == "HEAD") {
            lib.easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (setup.method != "GET") {
            lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
        }
        if (!setup.body.empty() || setup.method == "POST") {
            lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.body.size()));
            lib.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, setup.body.c_str());
            if (setup.method != "POST") lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.method.c_str());
        }
        if (!setup.userpwd.empty()) {
            lib.easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            lib.easy_setopt(e, CURLOPT_USERPWD, setup.userpwd.c_str());
        }
        // The transfer owns the list from its first line, so a failure part-way frees it.
        auto add = [&](const std::string& line) {
            curl_slist* next = lib.slist_append(t->headers.get(), line.c_str());
            if (!next) throw RuntimeError("out of memory for request headers");
            (void)t->headers.release();
            t->headers.reset(next);
        };
        bool has_ua = false, has_accept = false, has_lang = false;
        for (const auto& [name, value] : setup.headers.items()) {
            has_ua |= equals_ignore_case(name, "User-Agent");
            has_accept |= equals_ignore_case(name, "Accept");
            has_lang |= equals_ignore_case(name, "Accept-Language");
            add(name + ": " + value);
        }
        if (!has_ua) add("User-Agent: " + user_agent);
        if (!has_accept) add("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        if (!has_lang) add("Accept-Language: en");
        add("Expect:");
        lib.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
        return t;
    }

    void launch(std::unique_ptr<Transfer> transfer) {
        transfer->started = Clock::now();
        CURL* easy = transfer->easy.get();
        if (curl_library().multi_add_handle(multi, easy) != CURLM_OK) throw RuntimeError("curl_multi_add_handle failed");
        transfers.emplace(easy, std::move(transfer));
        ++stats.requests;
    }

    void finish_transfer(CURL* easy, CURLcode code) {
        curl_library().multi_remove_handle(multi, easy);
        auto node = transfers.extract(easy);
        std::unique_ptr<Transfer> t = std::move(node.mapped());
        release(*t);
        if (!t->robots_netloc.empty()) return finish_robots(*t, code);
        if (!t->slot.empty()) {
            auto& slot = slots[t->slot];
            --slot.active;
        }
        --downloader_count;
        double latency = std::chrono::duration<double>(Clock::now() - t->started).count();
        if (code != CURLE_OK) {
            if (t->too_big) {
                fail(t->request, "IgnoreRequest", "Cancelled download: response larger than download max size", nullptr,
                     false);
                return;
            }
            if (t->headers_too_large || code == CURLE_OUT_OF_MEMORY) {
                // libcurl's own caps on header lines report themselves as out of memory.
                fail(t->request, "ResponseFailed",
                     t->headers_too_large ? "Response headers too large: more than " + std::to_string(header_max) +
                                                " bytes of headers and trailers (DOWNLOAD_HEADER_MAXSIZE)"
                                          : std::string("Response headers too large: a header line past libcurl's limit"),
                     nullptr, true);
                return;
            }
            auto [kind, message] = failure_of(code, t->error, download_timeout);
            on_failure(std::move(t->request), kind, message);
            return;
        }
        long status = 0;
        curl_library().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        std::string url = t->request.url;
        DownloadHandler::Outcome outcome =
            t->handler->finish(t->request, static_cast<int>(status), std::move(t->response_headers), std::move(t->body));
        if (outcome.failure) {
            if (outcome.fatal) {
                log.error("%s", outcome.failure->second);
                close("zyte_api_bad_key");
                return;
            }
            if (outcome.retryable) {
                const auto& [kind, message] = *outcome.failure;
                int attempt = t->request.meta.value("retry_times", 0) + 1;
                if (t->request.meta.value("dont_retry", false) ||
                    !retry(t->request, kind + ": " + message, backoff_delay(attempt)))
                    fail(t->request, kind, message, nullptr, true);
                return;
            }
            fail(t->request, outcome.failure->first, outcome.failure->second, nullptr, false);
            return;
        }
        if (autothrottle && !t->slot.empty()) adjust_delay(slots[t->slot], latency, outcome.status);
        Response response(outcome.url.empty() ? url : outcome.url, outcome.status, std::move(outcome.headers),
                          std::move(outcome.body), std::move(t->request));
        on_response(std::move(response));
    }

    void finish_robots(Transfer& t, CURLcode code) {
        std::string key = t.robots_netloc;
        if (t.robots_cut) code = CURLE_OK;
        if (code != CURLE_OK) {
            log.error("Error downloading %s: %s", describe(t.request), t.error[0] ? t.error : curl_library().easy_strerror(code));
            robots_done(key, std::nullopt);  // a failed fetch allows everything on that site
            return;
        }
        long status = 0;
        curl_library().easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        bool redirected = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirected && redirect_enabled && t.response_headers.contains("Location")) {
            // A moved robots.txt is read where it moved to, like any redirected request.
            int times = t.request.meta.value("redirect_times", 0) + 1;
            std::string target;
            try {
                target = urljoin(t.request.url, safe_url_string(*t.response_headers.get("Location")));
            } catch (const std::exception&) {
                target.clear();
            }
            std::string scheme = scheme_of(target);
            if (times <= redirect_max && (scheme == "http" || scheme == "https")) {
                log.debug("Redirecting (%d) to <GET %s> from %s", static_cast<int>(status), redact_url(target), describe(t.request));
                Request next = t.request;
                next.url = target;
                next.meta["redirect_times"] = times;
                auto transfer = make_transfer(std::move(next), plain_handler());
                transfer->robots_netloc = key;
                launch(std::move(transfer));
                return;
            }
            robots_done(key, std::nullopt);
            return;
        }
        robots_done(key, RobotsTxt(t.body));
    }

    void adjust_delay(Slot& slot, double latency, int status) {
        double target = latency / throttle_target;
        double next = std::max(target, (slot.delay + target) / 2.0);
        next = std::clamp(next, download_delay, throttle_max);
        if (status != 200 && next <= slot.delay) return;
        slot.delay = next;
    }

    // ---- responses ----

    void on_response(Response response) {
        ++stats.responses;
        if (markup_max > 0) {
            response.set_markup_limit(static_cast<std::size_t>(markup_max));
            if (response.markup_cut() && response.kind() == ResponseKind::html)
                log.warning("Links of %s are read from its first %lld bytes of %zu (HTML_PARSE_MAXSIZE)",
                            redact_url(response.url()), markup_max, response.body().size());
        }
        log.debug("Crawled (%d) %s", response.status(), describe(response.request()));
        bool last = pagecount_limit > 0 && static_cast<long long>(stats.responses) >= pagecount_limit;
        // A kept page the spider left open would hold its browser slot for good.
        std::shared_ptr<browser::Page> page = response.page();
        handle_response(std::move(response));
        BrowserHandler::release(page);
        if (last && !closing) {
            log.warning("The crawl stops at its page bound: CLOSESPIDER_PAGECOUNT %lld reached after %zu responses",
                        pagecount_limit, stats.responses);
            close("closespider_pagecount");
        }
    }

    // ---- the browser and delayed retries ----

    void finish_browser_jobs() {
        if (!browser) return;
        for (auto& result : browser->take_results()) {
            if (closing) {
                BrowserHandler::release(result.page);
                continue;
            }
            auto slot = slots.find(result.slot);
            if (slot != slots.end()) --slot->second.active;
            --downloader_count;
            if (result.failure) {
                fail(result.request, result.failure->first, result.failure->second, nullptr, true);
                continue;
            }
            if (autothrottle && slot != slots.end())
                adjust_delay(slot->second, std::chrono::duration<double>(Clock::now() - result.started).count(), result.status);
            Response response(result.url.empty() ? result.request.url : result.url, result.status, std::move(result.headers),
                              std::move(result.body), std::move(result.request));
            response.set_page(std::move(result.page));
            on_response(std::move(response));
        }
    }

    void release_delayed() {
        auto now = Clock::now();
        for (std::size_t i = 0; i < delayed.size();) {
            if (delayed[i].first > now) {
                ++i;
                continue;
            }
            Request request = std::move(delayed[i].second);
            delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(i));
            --downloader_count;
            enqueue(std::move(request));
        }
    }

    void handle_response(Response response) {
        const Request& request = response.request();
        int status = response.status();
        if (redirect_enabled && !request.meta.value("dont_redirect", false)) {
            if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                response.headers().contains("Location")) {
                std::string location = *response.headers().get("Location");
                std::string target;
                try {
                    target = urljoin(request.url, safe_url_string(location));
                } catch (const std::exception&) {
                    target.clear();
                }
                if (!target.empty()) {
                    bool to_get = status == 302 || status == 303 || (status == 301 && request.method == "POST");
                    redirect(response, target, to_get, "redirect");
                    return;
                }
            }
            if (metarefresh_enabled && response.kind() == ResponseKind::html) {
                if (auto target = meta_refresh(response)) {
                    redirect(response, *target, true, "meta refresh");
                    return;
                }
            }
        }
        if (std::find(retry_codes.begin(), retry_codes.end(), status) != retry_codes.end() &&
            !request.meta.value("dont_retry", false)) {
            if (retry(request, std::to_string(status) + " " + reason_phrase(status))) return;
        }
        bool allowed = (status >= 200 && status < 300) ||
                       std::find(allowed_codes.begin(), allowed_codes.end(), status) != allowed_codes.end() ||
                       request.meta.value("handle_httpstatus_all", false);
        if (!allowed && request.meta.contains("handle_httpstatus_list")) {
            for (const auto& v : request.meta["handle_httpstatus_list"])
                if (v.is_number_integer() && v.get<int>() == status) allowed = true;
        }
        if (!allowed) {
            log.info("Ignoring response <%d %s>: HTTP status code is not handled or not allowed", status,
                     redact_url(response.url()));
            auto shared = std::make_shared<const Response>(std::move(response));
            fail(shared->request(), "HttpError", "Ignoring non-200 response", shared, false);
            return;
        }
        run_callback(response);
    }

    std::optional<std::string> meta_refresh(const Response& response) {
        static const Regex pattern(
            R"(<meta\s[^>]*http-equiv\s*=\s*["']?refresh["']?[^>]*content\s*=\s*["']\s*(\d*\.?\d+)\s*[;,]?\s*(?:url\s*=\s*)?([^"']*)["'])",
            Regex::IGNORECASE);
        static const Regex reversed(
            R"(<meta\s[^>]*content\s*=\s*["']\s*(\d*\.?\d+)\s*[;,]?\s*(?:url\s*=\s*)?([^"']*)["'][^>]*http-equiv\s*=\s*["']?refresh)",
            Regex::IGNORECASE);
        std::string_view head = std::string_view(response.markup()).substr(0, 4096);
        auto m = pattern.search(head);
        if (!m) m = reversed.search(head);
        if (!m) return std::nullopt;
        double interval = std::stod(m->str(1));
        std::string url = m->str(2);
        while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
        if (url.empty() || interval >= metarefresh_maxdelay) return std::nullopt;
        try {
            return urljoin(response.url(), safe_url_string(url));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void redirect(const Response& response, const std::string& target, bool to_get, const char* what) {
        const Request& source = response.request();
        int times = source.meta.value("redirect_times", 0) + 1;
        if (times > redirect_max) {
            log.debug("Discarding %s: max redirections reached", describe(source));
            fail(source, "IgnoreRequest", "max redirections reached", nullptr, false);
            return;
        }
        std::string scheme = scheme_of(target);
        if (scheme != "http" && scheme != "https") {
            log.debug("Dropped redirect with scheme %s: %s", scheme, redact_url(target));
            return;
        }
        Request next = source;
        next.url = target;
        next.meta["redirect_times"] = times;
        if (!next.meta.contains("redirect_urls")) next.meta["redirect_urls"] = Value::array();
        next.meta["redirect_urls"].push_back(source.url);
        next.priority = source.priority + 2;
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
        log.debug("Redirecting (%s) to %s from %s", what, describe(next), describe(source));
        enqueue(std::move(next));
    }

    static std::string reason_phrase(int status) {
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

    // Schedules another attempt, after `delay` seconds; false when the retries are used up.
    bool retry(const Request& request, const std::string& reason, double delay = 0) {
        if (!retry_enabled) return false;
        int done = request.meta.value("retry_times", 0) + 1;
        int allowed = request.meta.value("max_retry_times", retry_times);
        if (done > allowed) {
            log.error("Gave up retrying %s (failed %d times): %s", describe(request), done, reason);
            return false;
        }
        Request again = request;
        again.meta["retry_times"] = done;
        again.dont_filter = true;
        again.priority = request.priority - 1;
        log.debug("Retrying %s (failed %d times): %s", describe(request), done, reason);
        if (delay > 0) {
            ++downloader_count;  // holds its place in the downloader while it waits
            delayed.emplace_back(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)),
                                 std::move(again));
        } else {
            enqueue(std::move(again));
        }
        return true;
    }

    void on_failure(Request request, const std::string& kind, const std::string& message) {
        if (!request.meta.value("dont_retry", false) && retry(request, kind + ": " + message)) return;
        fail(request, kind, message, nullptr, true);
    }

    void fail(const Request& request, const std::string& kind, const std::string& message,
              std::shared_ptr<const Response> response, bool log_it) {
        if (!request.errback) {
            if (log_it) log.error("Error downloading %s: %s", describe(request), message);
            return;
        }
        Failure failure{request, kind, message, std::move(response)};
        try {
            Task task = request.errback(failure);
            task.run();
        } catch (const std::exception& e) {
            log.error("Spider error processing %s: %s", describe(request), e.what());
        }
    }

    void run_callback(Response& response) {
        const Request& request = response.request();
        try {
            Generator<Request> produced = request.callback ? request.callback(response) : spider.parse(response);
            while (auto next = produced.next()) schedule_from(&response, std::move(*next));
        } catch (const std::exception& e) {
            log.error("Spider error processing %s (referer: None): %s", describe(request), e.what());
        }
    }

    // ---- the loop ----

    void close(const std::string& reason) {
        if (closing) return;
        closing = true;
        stats.finish_reason = reason;
        log.info("Closing spider (%s)", reason);
        for (auto& [easy, transfer] : transfers) curl_library().multi_remove_handle(multi, easy);
        transfers.clear();
        holders.clear();
        held_bytes = 0;
        paused_count = 0;
        scheduled.clear();
        scheduled_count = 0;
        slots.clear();
        delayed.clear();
        start_requests.reset();
        if (browser) browser->close();
    }

    bool idle() const {
        return transfers.empty() && scheduled_count == 0 && !start_requests && delayed.empty() &&
               (!browser || browser->pending() == 0) &&
               std::all_of(slots.begin(), slots.end(), [](const auto& s) { return s.second.queue.empty(); });
    }

    int poll_timeout_ms() const {
        auto now = Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        for (const auto& [host, slot] : slots)
            if (!slot.queue.empty() && slot.active < per_host)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(slot.next_start - now) +
                                          std::chrono::milliseconds(1));
        if (close_timeout > 0)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(close_deadline - now) +
                                      std::chrono::milliseconds(1));
        for (const auto& [at, request] : delayed)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(at - now) + std::chrono::milliseconds(1));
        if (browser)
            if (auto at = browser->next_timer())
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*at - now) + std::chrono::milliseconds(1));
        return static_cast<int>(std::max<long long>(0, wait.count()));
    }

    CrawlStats run() {
        log.info("Spider opened");
        start_requests.emplace(spider.start());
        if (close_timeout > 0) {
            close_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(close_timeout));
            spider.set_close_deadline(close_deadline);
        }
        for (;;) {
            fill();
            if (closing || idle()) break;
            if (close_timeout > 0 && Clock::now() >= close_deadline) {
                log.warning("The crawl stops at its time bound: CLOSESPIDER_TIMEOUT %g s reached after %zu responses",
                            close_timeout, stats.responses);
                close("closespider_timeout");
                break;
            }
            if (stop.stop_requested()) {
                close("cancelled");
                break;
            }
            int running = 0;
            curl_library().multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_library().multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                finish_transfer(msg->easy_handle, msg->data.result);
                if (closing) break;
            }
            if (closing) break;
            finish_browser_jobs();
            if (closing) break;
            release_delayed();
            fill();
            if (idle()) break;
            std::vector<curl_waitfd> extra;
            if (browser)
                for (auto [fd, out] : browser->poll_fds())
                    extra.push_back({fd, static_cast<short>(out ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN), 0});
            curl_library().multi_poll(multi, extra.data(), static_cast<unsigned>(extra.size()), poll_timeout_ms(), nullptr);
            if (browser) browser->step();
        }
        if (stats.finish_reason.empty()) {
            stats.finish_reason = "finished";
            log.info("Closing spider (finished)");
        }
        return stats;
    }
};

Engine::Engine(Spider& spider, const Settings& settings, std::stop_token stop)
    : impl_(std::make_unique<Impl>(spider, settings, std::move(stop))) {}
Engine::~Engine() = default;
CrawlStats Engine::run() { return impl_->run(); }

CrawlStats crawl(const SpiderType& type, const Kwargs& kwargs, std::stop_token stop) {
    if (!type.from_crawler) throw TypeError(type.class_name + " cannot be instantiated");
    Settings settings = Settings::with_defaults();
    settings.update(type.custom_settings, Priority::spider);
    std::unique_ptr<Spider> spider = type.from_crawler(settings, kwargs);
    settings.freeze();
    logging::Level level = log_level_from(settings.get("LOG_LEVEL", "DEBUG"));
    LevelScope scope(spider->logger(), level);
    // LOG_FILE: the crawl's records at LOG_LEVEL and above also go to that file.
    std::optional<logging::LogFile> log_file;
    if (Value file = settings.get("LOG_FILE", nullptr); file.is_string() && !file.get<std::string>().empty())
        log_file.emplace(file.get<std::string>(), level);
    Engine engine(*spider, settings, std::move(stop));
    return engine.run();
}

}  // namespace zanth_tessel::net::crawl
