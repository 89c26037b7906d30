/*
 * Holds one stop token per thread: a scope installs its token and puts the previous one back at
 * its end, so scopes must end in reverse order on their own thread. Without a scope the token is
 * empty and nothing is cancelled.
 */
#include "support/cancellation.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

std::stop_token& thread_token() {
    thread_local std::stop_token token;
    return token;
}

}  // namespace

CancellationScope::CancellationScope(std::stop_token token) : previous_(std::exchange(thread_token(), std::move(token))) {}

CancellationScope::~CancellationScope() { thread_token() = std::move(previous_); }

std::stop_token current_stop_token() { return thread_token(); }

void throw_if_cancelled(std::string_view what) {
    if (thread_token().stop_requested()) throw CancelledError(std::string(what) + " cancelled");
}

void pause_unless_cancelled(double seconds, std::string_view what) {
    if (seconds > 0) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // Nobody notifies this local condition and its predicate stays false, so only the timeout
        // or a stop request ends the wait.
        woken.wait_for(lock, thread_token(), std::chrono::duration<double>(seconds), [] { return false; });
    }
    throw_if_cancelled(what);
}

}  // namespace zanth_tessel
