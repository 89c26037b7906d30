/*
 * Serialises a request once, then loops over attempts until one succeeds, fails for good or is
 * cancelled. Each failure passes the same gates in order: attempts left, a transient kind, and the
 * caller's retry_on if set. Between attempts the thread waits for the back-off or for the server's
 * Retry-After, and a stop request cuts the default wait short. A final error status goes through
 * provider_message and scrub to form the exception text, while a successful reply is parsed under
 * the configured nesting bound.
 */
#include "platform/zanth_inference/json_http_client.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace zanth_inference {

namespace net = zanth_tessel::net;
using zanth_tessel::Value;

namespace {

bool retryable_status(long status) { return status == 408 || status == 429 || status >= 500; }

bool transient(const std::exception& error) {
    return dynamic_cast<const net::TransportError*>(&error) || dynamic_cast<const net::TimeoutException*>(&error);
}

// Delta-seconds of a Retry-After header; negative when absent or in the date form.
double retry_after_seconds(const net::HttpResponse& reply) {
    std::string value = reply.header("retry-after");
    // Twelve digits at most keep the sum exact in a double. "120" builds up as 1, 12, 120, whereas
    // a date fails at its first letter and leaves the caller to use its own back-off.
    if (value.empty() || value.size() > 12) return -1;
    double seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

// Cuts `text` to at most `limit` code points without splitting one.
std::string cut(const std::string& text, std::size_t limit) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < limit) {
        zanth_tessel::text::next_code_point(text, pos);
        ++count;
    }
    return text.substr(0, pos);
}

// Replaces every credential of `headers` that occurs in `message` by "***".
std::string scrub(std::string message, const net::Headers& headers) {
    for (const auto& [name, value] : headers) {
        std::string secret = value;
        // The scheme word is dropped so that a key quoted by the provider without "Bearer " is
        // matched as well.
        if (secret.rfind("Bearer ", 0) == 0) secret = secret.substr(7);
        // A secret of four or more characters is longer than "***", so each replacement shortens
        // the message and the loop below must end.
        if (secret.size() < 4) continue;
        for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "***");
    }
    return message;
}

zanth_tessel::json::DumpOptions unicode_text() {
    zanth_tessel::json::DumpOptions options;
    options.ensure_ascii = false;
    return options;
}

}  // namespace

std::string provider_message(const std::string& body, std::size_t limit) {
    // A body above 1 MiB, or one that fails to parse within 16 levels, gives no message; the
    // caller is already reporting the status and needs no second failure.
    if (body.empty() || body.size() > (1u << 20)) return "";
    Value reply;
    try {
        reply = zanth_tessel::json::loads(body, 16);
    } catch (const std::exception&) {
        return "";
    }
    const Value* message = nullptr;
    // This must precede the lookups below, because `message` points into `reply` and reassigning
    // it would leave the pointer dangling.
    if (reply.is_array() && !reply.empty()) reply = reply[0];  // some providers wrap the error in a list
    if (reply.is_object()) {
        // An error object without a "message" falls through to the top level: {"error": {"code":
        // 5}, "message": "quota"} yields "quota".
        auto error = reply.find("error");
        if (error != reply.end() && error->is_object() && error->contains("message")) message = &(*error)["message"];
        else if (error != reply.end() && error->is_string()) message = &*error;
        else if (reply.contains("message")) message = &reply["message"];
    }
    if (!message || !message->is_string()) return "";
    return cut(message->get<std::string>(), limit);
}

JsonHttpClient::JsonHttpClient(std::string provider, std::string purpose, JsonHttpOptions options)
    : provider_(std::move(provider)), purpose_(std::move(purpose)), options_(std::move(options)) {
    net::HttpClientOptions http;
    http.timeout = options_.timeout;
    // Connecting gets at most 10 seconds, and less when the whole attempt is allowed less.
    http.connect_timeout = std::min(10.0, options_.timeout);
    http.max_body_bytes = options_.max_body_bytes;
    http_ = std::make_shared<net::HttpClient>(http);
    options_.attempts = std::max(1, options_.attempts);
}

net::HttpResponse JsonHttpClient::attempt(const std::string& url, const std::string& body,
                                          const net::Headers& headers, std::stop_token stop) const {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json");
    request.body = body;
    request.timeout = options_.timeout;
    request.stop = std::move(stop);
    return http_->request(request);
}

void JsonHttpClient::wait(double seconds, std::stop_token stop) const {
    if (seconds <= 0) return;
    if (options_.sleep) {
        options_.sleep(seconds);
    } else {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up does not end the wait; only the
        // elapsed time or a stop request does. A custom sleep cannot be interrupted, which is why
        // the stop is checked again afterwards.
        woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    }
    if (stop.stop_requested()) throw zanth_tessel::CancelledError(provider_ + " " + purpose_ + " request cancelled");
}

void JsonHttpClient::status_error(const net::HttpResponse& reply, const net::Headers& headers) const {
    std::string message = provider_ + " " + purpose_ + " request failed with HTTP " + std::to_string(reply.status);
    std::string detail = scrub(provider_message(reply.body), headers);
    if (!detail.empty()) message += ": " + detail;
    throw net::HTTPStatusError(message, reply.status, "");
}

Value JsonHttpClient::post(const std::string& url, const Value& body, const net::Headers& headers,
                           std::stop_token stop) const {
    const std::string text = zanth_tessel::json::dumps(body, unicode_text());
    // The generator is local to the call, so threads sharing this client share no random state.
    std::mt19937_64 random(std::random_device{}());
    net::HttpResponse reply;
    for (int attempt_no = 1;; ++attempt_no) {
        if (stop.stop_requested()) throw zanth_tessel::CancelledError(provider_ + " " + purpose_ + " request cancelled");
        bool last = attempt_no >= options_.attempts;
        // With the default 0.5 second base the bounds run 0.5, 1, 2, 4 and so on; the seventh
        // would be 32 and is held at 30. Jitter then draws from zero up to that bound.
        double bound = std::min(options_.max_delay, options_.base_delay * std::pow(2.0, attempt_no - 1));
        double backoff = options_.jitter ? std::uniform_real_distribution<double>(0.0, bound)(random) : bound;
        try {
            reply = attempt(url, text, headers, stop);
        } catch (const zanth_tessel::CancelledError&) {
            // Cancellation leaves before the general handler, so retry_on is never asked about it.
            throw;
        } catch (const std::exception& error) {
            if (last || !transient(error) || (options_.retry_on && !options_.retry_on(error))) throw;
            wait(backoff, stop);
            continue;
        }
        if (reply.ok()) break;
        if (last || !retryable_status(reply.status)) status_error(reply, headers);
        if (options_.retry_on) {
            // retry_on judges exceptions, so the status is wrapped in one to let the same rule
            // cover HTTP errors and transport failures.
            net::HTTPStatusError probe("", reply.status, "");
            if (!options_.retry_on(probe)) status_error(reply, headers);
        }
        double after = retry_after_seconds(reply);
        // Retry-After replaces the back-off, even when it is shorter, and gets no jitter; 120
        // seconds is cut to the default maximum of 30.
        wait(after >= 0 ? std::min(after, options_.max_delay) : backoff, stop);
    }
    try {
        return zanth_tessel::json::loads(reply.body, options_.max_depth);
    } catch (const zanth_tessel::ValueError&) {
        malformed("not JSON or nested too deeply");
    }
}

void JsonHttpClient::malformed(const std::string& what) const {
    throw zanth_tessel::ValueError(provider_ + " " + purpose_ + " reply: " + what);
}

}  // namespace zanth_inference
