#pragma once
// Retry with exponential back-off and jitter. The n-th wait (n from 1) is
// min(max_delay, base_delay * 2^(n-1)); with jitter the wait is drawn uniformly from
// [0, that bound] ("full jitter"), which spreads retries of many clients apart.
#include <chrono>
#include <exception>
#include <functional>
#include <random>
#include <thread>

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
};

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
            double bound = backoff_bound(policy, attempt);
            double wait = policy.jitter ? std::uniform_real_distribution<double>(0.0, bound)(random) : bound;
            if (policy.on_retry) policy.on_retry(attempt, error, wait);
            if (policy.sleep) policy.sleep(wait);
            else std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
}

// True for failures worth another try: connection failures, time-outs, and replies with status
// 408, 429 or 5xx.
bool is_transient_http_error(const std::exception& error);

}  // namespace zanth_tessel::net
