/*
 * Computes how long to wait between tries of an HTTP request and runs the resend loop for a
 * requests-style session. Each pass of that loop ends in a returned reply, a thrown error or a
 * pause before the next send. Exceptions and forced statuses raise the same failure count, so they
 * share one budget and one back-off curve. The other wait formulas and the transient-error test
 * keep no state.
 */
#include "net/retry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "net/http_errors.hpp"
#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include <ctime>
#include "support/cancellation.hpp"

namespace zanth_tessel::net {

// An attempt below 1 counts as the first. With base 0.5 and cap 30, attempts 1, 2 and 3 give 0.5,
// 1 and 2 s, and attempt 7 gives 30 instead of 32.
double backoff_bound(const RetryPolicy& policy, int attempt) {
    double bound = policy.base_delay * std::pow(2.0, std::max(0, attempt - 1));
    return std::min(policy.max_delay, bound);
}

bool is_transient_http_error(const std::exception& error) {
    if (dynamic_cast<const TransportError*>(&error) || dynamic_cast<const TimeoutException*>(&error))
        return true;
    if (const auto* status = dynamic_cast<const HTTPStatusError*>(&error)) {
        long s = status->status();
        return s == 408 || s == 429 || s >= 500;
    }
    return false;
}

// The random part is added before the cap, so late attempts lose their spread: initial 1, max 10,
// attempt 5 gives 16 plus the draw, cut to exactly 10.
double wait_exponential_jitter(double initial, double max, int attempt, double unit_random) {
    double value = initial * std::pow(2.0, attempt - 1) + unit_random;
    return std::max(0.0, std::min(value, max));
}

double wait_exponential(double multiplier, double max, int attempt) {
    double value = multiplier * std::pow(2.0, attempt - 1);
    return std::max(0.0, std::min(value, max));
}

// With factor 0.5 the failures 1, 2 and 3 wait 0, 1 and 2 s.
double urllib3_backoff(const Urllib3Retry& policy, int failures) {
    if (failures <= 1) return 0;
    return std::min(policy.backoff_max, policy.backoff_factor * std::pow(2.0, failures - 1));
}

// Retry-After as seconds, or a date; -1 when absent or unreadable.
double retry_after_seconds(const std::string& value) {
    // std::all_of holds for an empty range, so without this an empty value would reach std::stod,
    // which throws.
    if (value.empty()) return -1;
    bool digits = std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    // Ten digits or more become 1e9 without parsing, so a huge number cannot make std::stod throw.
    if (digits) return value.size() > 9 ? 1e9 : std::stod(value);
    struct tm parts {};
    if (!strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts)) return -1;
    double when = static_cast<double>(timegm(&parts));
    double now = static_cast<double>(std::time(nullptr));
    // A date already past gives 0, not -1: the header still counts as present.
    return std::max(0.0, when - now);
}

namespace {

// A failure urllib3 sees before the reply's head: connecting, sending, awaiting the head.
bool retried_failure(const std::exception& error) {
    namespace rq = requests;
    // Must come first, since a BodyReadError is also a ConnectionError.
    if (dynamic_cast<const rq::BodyReadError*>(&error)) return false;
    return dynamic_cast<const rq::ConnectionError*>(&error) || dynamic_cast<const rq::ReadTimeout*>(&error);
}

void pause(const Urllib3Retry& policy, double seconds) {
    if (seconds <= 0) return;
    if (policy.sleep) policy.sleep(seconds);
    else pause_unless_cancelled(seconds, "Retry");
}

// Whole seconds as such ("120"), else with a decimal ("0.5").
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds == std::floor(seconds) && seconds < 1e15 ? "%.0f" : "%.1f", seconds);
    return text;
}

}  // namespace

HttpResponse send_with_retry(HttpClient& client, const HttpRequest& request, const Urllib3Retry& policy) {
    bool method_allowed = std::find(policy.allowed_methods.begin(), policy.allowed_methods.end(), request.method) !=
                          policy.allowed_methods.end();
    int failures = 0;
    for (;;) {
        HttpResponse response;
        try {
            response = client.request(request);
        } catch (const std::exception& error) {
            // A failure to connect is retried for any method, POST included. Apart from
            // ConnectTimeout it is recognised by its message text, so rewording that message
            // changes what is retried.
            bool connect = dynamic_cast<const requests::ConnectTimeout*>(&error) ||
                           (dynamic_cast<const requests::ConnectionError*>(&error) &&
                            !dynamic_cast<const requests::BodyReadError*>(&error) &&
                            std::string(error.what()).find("Failed to establish") != std::string::npos);
            if (!retried_failure(error) || (!connect && !method_allowed)) throw;
            ++failures;
            // The total counts retries, not sends: 3 allows four sends.
            if (failures > policy.total) {
                std::string text = "Max retries exceeded with url: " + redact_url(request.url) +
                                   " (Caused by " + error.what() + ")";
                // The subclasses are tested before the general kind; a ReadTimeout that spends the
                // budget leaves as a ConnectionError.
                if (dynamic_cast<const requests::ConnectTimeout*>(&error)) throw requests::ConnectTimeout(text);
                if (dynamic_cast<const requests::SSLError*>(&error)) throw requests::SSLError(text);
                if (dynamic_cast<const requests::ProxyError*>(&error)) throw requests::ProxyError(text);
                throw requests::ConnectionError(text);
            }
            pause(policy, urllib3_backoff(policy, failures));
            continue;
        }
        bool forced = std::find(policy.status_forcelist.begin(), policy.status_forcelist.end(), response.status) !=
                      policy.status_forcelist.end();
        if (!forced || !method_allowed) return response;
        ++failures;
        if (failures > policy.total)
            throw requests::RetryError("Max retries exceeded with url: " + redact_url(request.url) +
                                       " (Caused by ResponseError('too many " + std::to_string(response.status) +
                                       " error responses'))");
        // Negative means no usable Retry-After, so the back-off applies; 0 means resend at once.
        double wait = -1;
        if (response.status == 429 || response.status == 503)
            wait = retry_after_seconds(response.header("retry-after"));
        if (wait >= 0) {
            const double taken = std::min(wait, policy.backoff_max);
            if (policy.on_wait && taken > 0)
                policy.on_wait(std::to_string(response.status) + " from " + redact_url(request.url) +
                               " asks to retry after " + seconds_text(wait) + " s: waiting " + seconds_text(taken) +
                               " s, retry " + std::to_string(failures) + " of " + std::to_string(policy.total));
            pause(policy, taken);
        } else {
            pause(policy, urllib3_backoff(policy, failures));
        }
    }
}

}  // namespace zanth_tessel::net
