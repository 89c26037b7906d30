#pragma once
// Browser: Chromium driven over the DevTools protocol on --remote-debugging-pipe (no port, no
// websocket). One browser process per Browser, in its own process group with a fresh profile
// folder that close() (or the destructor) removes; the group is killed and reaped at the end.
//
// Everything runs on one thread through one poll loop. An outside loop (the crawler's curl loop)
// watches poll_fds() (plus write_fd() while wants_write()), sleeps at most until next_timer(),
// and calls step(); blocking calls (launch, new_context, Page::goto_ ...) run the same loop
// themselves. Asynchronous operations report through their callback exactly once: on success,
// on failure, at their time-out, or when the browser goes away.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel {
class Process;
}

namespace zanth_tessel::net::browser {

class BrowserContext;
class DevToolsPipe;
class Page;

struct LaunchOptions {
    bool headless = true;
    // Empty: "chromium-headless-shell" when headless, else "chromium" (needs $DISPLAY).
    std::string executable;
    std::vector<std::string> args;  // further Chromium switches
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds launch_timeout{30000};
    std::chrono::milliseconds close_timeout{5000};
    // A deadline for the whole browser process, after which its group is killed.
    std::optional<std::chrono::milliseconds> lifetime;
    std::size_t max_message_bytes = std::size_t{256} << 20;
};

struct ContextOptions {
    std::optional<std::string> user_agent;  // none or empty: the browser's own
    int viewport_width = 1280;
    int viewport_height = 720;
};

class Browser : public std::enable_shared_from_this<Browser> {
public:
    using Clock = std::chrono::steady_clock;
    using Reply = std::function<void(std::exception_ptr error, const Value& result)>;

    // Starts Chromium and waits until it answers. Error "browserType.launch: ..." (with the start
    // of the browser's output) when it cannot start; FileNotFoundError when it is not installed.
    static std::shared_ptr<Browser> launch(const LaunchOptions& options = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // --- the poll loop ---
    std::vector<int> poll_fds() const;  // watch for reading
    int write_fd() const;               // watch for writing while wants_write()
    bool wants_write() const;
    std::optional<Clock::time_point> next_timer() const;
    // Waits at most `wait` (less when a timer is due) for the browser, then handles what arrived
    // and fires due timers. step() with no argument never blocks.
    void step(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Runs the loop until done() holds. Error if the browser goes away first.
    void run_until(const std::function<bool()>& done);

    // --- commands and timers ---
    // A DevTools command, on the browser (empty session) or a page's session.
    void send(const std::string& method, Value params, const std::string& session_id, Reply reply);
    Value call(const std::string& method, Value params = Value::object(), const std::string& session_id = "");
    int add_timer(Clock::time_point at, std::function<void()> fire);
    void cancel_timer(int id);

    // --- contexts ---
    std::shared_ptr<BrowserContext> new_context(const ContextOptions& options = {});
    void new_context_async(const ContextOptions& options,
                           std::function<void(std::exception_ptr, std::shared_ptr<BrowserContext>)> done);
    const std::vector<std::shared_ptr<BrowserContext>>& contexts() const { return contexts_; }

    // Closes the browser (Browser.close, then SIGKILL after close_timeout), reaps it and removes
    // the profile. Safe to call twice.
    void close();
    bool is_connected() const { return connected_; }
    const std::string& version() const { return version_; }
    const std::string& user_agent() const { return user_agent_; }
    // The start of the browser's own error output (for diagnostics).
    std::string output() const;
    pid_t pid() const;
    const std::string& profile_dir() const { return profile_; }

    // Used by pages and contexts.
    void register_session(const std::string& session_id, std::weak_ptr<Page> page);
    void unregister_session(const std::string& session_id);
    void forget_context(const BrowserContext* context);

private:
    explicit Browser(const LaunchOptions& options);
    void start();
    void dispatch(const std::string& text);
    void disconnect(const std::string& reason);
    void fire_timers();
    void remove_profile();

    LaunchOptions options_;
    std::string profile_;
    std::unique_ptr<DevToolsPipe> pipe_;
    std::unique_ptr<Process> process_;
    bool connected_ = false;
    std::string version_;
    std::string user_agent_;
    int next_id_ = 0;
    std::map<int, Reply> pending_;
    int next_timer_id_ = 0;
    std::map<int, std::pair<Clock::time_point, std::function<void()>>> timers_;
    std::map<std::string, std::weak_ptr<Page>> sessions_;
    std::vector<std::shared_ptr<BrowserContext>> contexts_;
};

}  // namespace zanth_tessel::net::browser
