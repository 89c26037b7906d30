#pragma once
// Retry with exponential back-off and jitter. The n-th wait (n from 1) is
// min(max_delay, base_delay * 2^(n-1)); with jitter the wait is drawn uniformly from
// [0, that bound] ("full jitter"), which spreads retries of many clients apart.
#include <chrono>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

namespace zanth_tessel::net {

struct RetryPolicy {
    int max_attempts = 3;     // attempts in all, the first included
    double base_delay = 0.5;  // seconds
    double max_delay = 30.0;  // seconds
    bool jitter = true;
    // Which failures are retried; unset: none.
    std::function<bool(const std::exception&)> retry_on;
    // Called before each wait with the attempt just failed (from 1) and its error.
    std::function<void(int attempt, const std::exception& error, double wait_seconds)> on_retry;
    // How to wait; std::this_thread::sleep_for unless replaced (tests).
    std::function<void(double seconds)> sleep;
    // The wait after failed attempt n (from 1), replacing the full-jitter rule when set.
    std::function<double(int attempt)> wait;
    // The wait the failure itself asks for (a reply's Retry-After), in seconds; a negative answer
    // asks for none. The longer of it and the policy's own wait is taken.
    std::function<double(const std::exception& error)> asked_wait;
};

// tenacity's waits. wait_exponential_jitter: min(initial * 2^(n-1) + U(0, 1), max), with
// `unit_random` the U(0, 1) draw; wait_exponential: min(multiplier * 2^(n-1), max).
double wait_exponential_jitter(double initial, double max, int attempt, double unit_random);
double wait_exponential(double multiplier, double max, int attempt);

// The wait after failed attempt `attempt` (from 1), before jitter.
double backoff_bound(const RetryPolicy& policy, int attempt);

// Runs `operation` until it succeeds, a failure is not retryable, or the attempts are used up;
// the last failure is rethrown unchanged.
template <class Operation>
auto with_retry(const RetryPolicy& policy, Operation&& operation) -> decltype(operation()) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 1;; ++attempt) {
        try {
            return operation();
        } catch (const std::exception& error) {
            if (attempt >= policy.max_attempts || !policy.retry_on || !policy.retry_on(error)) throw;
            double wait = 0;
            if (policy.wait) {
                wait = policy.wait(attempt);
            } else {
                double bound = backoff_bound(policy, attempt);
                wait = policy.jitter ? std::uniform_real_distribution<double>(0.0, bound)(random) : bound;
            }
            if (policy.asked_wait) wait = std::max(wait, policy.asked_wait(error));
            if (policy.on_retry) policy.on_retry(attempt, error, wait);
            if (policy.sleep) policy.sleep(wait);
            else std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
}

// True for failures worth another try: connection failures, time-outs, and replies with status
// 408, 429 or 5xx.
bool is_transient_http_error(const std::exception& error);

// urllib3's Retry as a requests session mounts it: only `total` counts. Connect failures, read
// failures before the reply's head and replies whose status is in `status_forcelist` (for a
// method in `allowed_methods`) are retried; a failure while reading the body is not. The wait
// before retry n is 0 for the first, then backoff_factor * 2^(n-1) seconds, at most
// `backoff_max`; a Retry-After on 429 or 503 is honoured, capped at `backoff_max`.
struct Urllib3Retry {
    int total = 3;
    std::vector<long> status_forcelist;
    std::vector<std::string> allowed_methods{"GET", "HEAD"};
    double backoff_factor = 0;
    double backoff_max = 120;
    std::function<void(double seconds)> sleep;  // std::this_thread::sleep_for unless replaced
    // Told what a wait for a server's Retry-After is for, before it is taken ("503 from URL asks
    // to retry after 1000000000 s: waiting 120 s, retry 1 of 3"): such a wait can be minutes.
    std::function<void(const std::string& what)> on_wait;
};

// Sends `request` under the policy. A budget spent on statuses raises requests::RetryError, on
// failures requests::ConnectionError (ConnectTimeout for a connect time-out); the reply that
// ends the run is returned whatever its status.
HttpResponse send_with_retry(HttpClient& client, const HttpRequest& request, const Urllib3Retry& policy);

// The wait urllib3 takes after `failures` consecutive failed tries (from 1).
double urllib3_backoff(const Urllib3Retry& policy, int failures);

// Retry-After as seconds (delta-seconds or an HTTP date); -1 when absent or unreadable.
double retry_after_seconds(const std::string& value);

}  // namespace zanth_tessel::net
