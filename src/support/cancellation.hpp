#pragma once
// The cancellation of the work a caller asked for (one call of a host, one run of a program): a
// stop token installed on the calling thread for a scope and carried on to the threads that work
// starts (utils::bounded_gather's workers). Long loops check it and end with CancelledError; a
// component that must take work back on cancellation registers a std::stop_callback on it.
#include <stop_token>
#include <string_view>

namespace zanth_tessel {

class CancellationScope {
public:
    // `token` is the calling thread's until the scope ends; the scope it replaces comes back then.
    explicit CancellationScope(std::stop_token token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// The calling thread's token: the innermost scope's, or one that never stops outside any scope.
std::stop_token current_stop_token();

// Throws CancelledError("<what> cancelled") once the calling thread's work is cancelled.
void throw_if_cancelled(std::string_view what);

// Waits `seconds` (a pause between tries, a poll's interval), or until the calling thread's work
// is cancelled, then throws CancelledError("<what> cancelled").
void pause_unless_cancelled(double seconds, std::string_view what);

}  // namespace zanth_tessel
