/*
 * Starts the operation with a callback that stores its outcome in the waiting call's own locals,
 * drives the browser until that callback has run, then returns the value or rethrows the error.
 */
#pragma once
// Runs an asynchronous browser operation to its end on the browser's loop (the blocking forms).
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "net/browser/browser.hpp"

namespace zanth_tessel::net::browser {

template <class T>
T wait_for(Browser& browser, const std::function<void(std::function<void(std::exception_ptr, T)>)>& start) {
    bool finished = false;
    std::exception_ptr error;
    std::optional<T> value;
    // Captures the locals above by reference, so it must not be called after wait_for has
    // returned.
    start([&](std::exception_ptr e, T v) {
        finished = true;
        error = std::move(e);
        // Filled only without an error, so the dereference at the end is reached only with a value
        // present.
        if (!error) value.emplace(std::move(v));
    });
    browser.run_until([&] { return finished; });
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void wait_for_done(Browser& browser, const std::function<void(std::function<void(std::exception_ptr)>)>& start) {
    // The bool merely fills the value slot for operations that yield nothing; its result is
    // discarded.
    wait_for<bool>(browser, [&](std::function<void(std::exception_ptr, bool)> done) {
        start([done = std::move(done)](std::exception_ptr e) { done(std::move(e), true); });
    });
}

}  // namespace zanth_tessel::net::browser
