/*
 * Turns incoming requests into a filtered priority queue. Start and child requests first have
 * their depth settled in their meta, then share one path with redirects and retries: the URL is
 * escaped, the filters run, and what is left is queued until next takes it. A refused request is
 * logged at debug level and answered with false. The set of fingerprints only grows, so a request
 * already handed out or cleared still counts as seen.
 */
#include "net/crawl/scheduler.hpp"

#include <exception>

#include "net/crawl/canonical_url.hpp"
#include "net/crawl/engine.hpp"
#include "net/crawl/request_text.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"

namespace zanth_tessel::net::crawl {

// The body counts, so two POSTs to one URL with different bodies are two requests; headers and
// meta do not.
std::string request_fingerprint(const Request& request) {
    return digest::sha256_hex(request.method + '\n' + canonicalize_url(request.url) + '\n' + request.body);
}

Scheduler::Scheduler(const std::vector<std::string>& allowed_domains, int depth_limit, logging::Logger& log)
    : depth_limit_(depth_limit), log_(log) {
    std::string alternatives;
    for (const auto& domain : allowed_domains) {
        if (domain.empty()) continue;
        if (!alternatives.empty()) alternatives += "|";
        alternatives += Regex::escape(domain);
    }
    // With "a.com" allowed, "a.com" and "x.a.com" match but "ba.com" does not, as a prefix must
    // end in a dot. Without a usable domain offsite_ stays unset and no host is filtered.
    if (!alternatives.empty()) offsite_.emplace("^(.*\\.)?(" + alternatives + ")$", Regex::IGNORECASE);
}

bool Scheduler::add_start(Request request) {
    if (!request.meta.contains("depth")) request.meta["depth"] = 0;
    return add(std::move(request));
}

bool Scheduler::add_child(Request request, long long parent_depth) {
    long long depth = parent_depth + 1;
    request.meta["depth"] = depth;
    if (depth_limit_ > 0 && depth > depth_limit_) {
        // With a limit of 2, a child of depth 1 passes with depth 2 and its own child is dropped.
        log_.debug("Ignoring link (depth > %d): %s", depth_limit_, redact_url(request.url));
        return false;
    }
    return add(std::move(request));
}

bool Scheduler::add(Request request) {
    // Every request is sent escaped (a space in a sitemap location would fail the transfer),
    // as the links the crawler extracts are.
    try {
        request.url = safe_url_string(request.url);
    } catch (const std::exception& e) {
        log_.debug("Dropped request with a bad URL %s: %s", describe(request), e.what());
        return false;
    }
    std::string scheme = scheme_of(request.url);
    if (!is_http_scheme(scheme)) {
        log_.debug("Dropped request with scheme %s: %s", scheme.empty() ? "(none)" : scheme, describe(request));
        return false;
    }
    if (!request.dont_filter) {
        if (offsite_) {
            std::string host = host_of(request.url);
            if (!offsite_->search(host)) {
                log_.debug("Filtered offsite request to '%s': %s", host, describe(request));
                return false;
            }
        }
        std::string fingerprint;
        try {
            fingerprint = request_fingerprint(request);
        } catch (const std::exception& e) {
            log_.debug("Dropped request with a bad URL %s: %s", describe(request), e.what());
            return false;
        }
        // A dont_filter request never gets here, so it leaves no fingerprint behind.
        if (!seen_.insert(std::move(fingerprint)).second) {
            log_.debug("Filtered duplicate request: %s", describe(request));
            return false;
        }
    }
    int priority = request.priority;
    queued_[priority].push_back(std::move(request));
    ++count_;
    return true;
}

std::optional<Request> Scheduler::next() {
    if (queued_.empty()) return std::nullopt;
    auto it = queued_.begin();
    Request request = std::move(it->second.front());
    it->second.pop_front();
    // next relies on no queue being left empty: it reads the front of the first one unchecked.
    if (it->second.empty()) queued_.erase(it);
    --count_;
    return request;
}

void Scheduler::clear() {
    queued_.clear();
    count_ = 0;
}

}  // namespace zanth_tessel::net::crawl
