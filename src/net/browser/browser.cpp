/*
 * Runs one Chromium process and matches its DevTools messages to the callers waiting for them.
 * `send` numbers a command and stores its callback in `pending_`; `step` flushes the pipe, waits,
 * reads, lets `dispatch` hand replies to those callbacks and events to pages, and then fires due
 * timers. The blocking calls loop over the same `step`. However the connection ends, `disconnect`
 * fails what is still waiting and tells pages and contexts. Callbacks run inside these methods and
 * may call back into them, so entries are taken out of the maps before they are called.
 */
#include "net/browser/browser.hpp"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "net/browser/browser_context.hpp"
#include "net/browser/browser_error.hpp"
#include "net/browser/devtools_pipe.hpp"
#include "net/browser/page.hpp"
#include "net/browser/wait_for.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/owned_folder.hpp"
#include "support/process.hpp"

namespace zanth_tessel::net::browser {
namespace {

// Also compared against in `start`, which turns it into a shorter launch message.
constexpr const char* kClosed = "Target page, context or browser has been closed";
// Bounds how much of the browser's error output is kept for `output`; its standard output is
// discarded.
constexpr std::size_t kOutputCap = 64 * 1024;

// Switches that keep a driven Chromium quiet and predictable: no background traffic, no
// first-run screens, no throttling of hidden pages, no crash reporting.
const std::vector<std::string> kSwitches = {
    "--disable-field-trial-config",
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-back-forward-cache",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-component-extensions-with-background-pages",
    "--disable-component-update",
    "--no-default-browser-check",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--disable-extensions",
    "--disable-hang-monitor",
    "--disable-ipc-flooding-protection",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding",
    "--disable-sync",
    "--force-color-profile=srgb",
    "--metrics-recording-only",
    "--no-first-run",
    "--password-store=basic",
    "--use-mock-keychain",
    "--no-service-autorun",
    "--mute-audio",
};

// Profile folders are named after the process that launched the browser, so that one left by a
// killed process can be told from one in use and swept by a later launch. The tail is mkdtemp's.
constexpr owned_folder::Form kProfileForm{"zt-browser-", 6};

std::string temp_root() {
    // An empty TMPDIR counts as unset; otherwise the profile folder would be created directly
    // under "/".
    std::string tmp = environment_variable("TMPDIR").value_or("");
    return tmp.empty() ? "/tmp" : tmp;
}

}  // namespace

Browser::Browser(const LaunchOptions& options) : options_(options) {}

std::shared_ptr<Browser> Browser::launch(const LaunchOptions& options) {
    // The object is owned before `start` runs, so when that throws, the destructor still kills the
    // process and removes the profile folder. The constructor is private, which rules out
    // make_shared.
    std::shared_ptr<Browser> browser(new Browser(options));
    browser->start();
    return browser;
}

void Browser::start() {
    if (!options_.headless) {
        // An entry in `env` overrides this process's own DISPLAY, and one that is empty or has no
        // value counts as no display.
        auto it = options_.env.find("DISPLAY");
        bool has_display = it != options_.env.end() ? it->second && !it->second->empty()
                                                    : !environment_variable("DISPLAY").value_or("").empty();
        if (!has_display)
            throw Error("browserType.launch: Looks like you launched a headed browser without having a XServer running.");
    }
    const std::string root = temp_root();
    owned_folder::sweep(root, kProfileForm);
    // The six X are the part mkdtemp fills in, and their number has to agree with the 6 in
    // kProfileForm.
    std::string pattern = root + "/" + owned_folder::name_prefix(kProfileForm.prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) throw_os_error(errno, "browser: cannot create a profile folder");
    // Stored before anything else can fail, so that the destructor knows what to remove.
    profile_ = pattern;

    std::string program = options_.executable;
    if (program.empty()) program = options_.headless ? "chromium-headless-shell" : "chromium";
    ProcessOptions process;
    process.argv = {program};
    process.argv.insert(process.argv.end(), kSwitches.begin(), kSwitches.end());
    if (options_.headless) {
        process.argv.push_back("--headless");
        process.argv.push_back("--hide-scrollbars");
    }
    if (::geteuid() == 0) process.argv.push_back("--no-sandbox");  // the sandbox refuses root
    process.argv.push_back("--user-data-dir=" + profile_);
    process.argv.push_back("--remote-debugging-pipe");
    // The caller's switches come after the built-in ones, and the page to open stays last.
    process.argv.insert(process.argv.end(), options_.args.begin(), options_.args.end());
    process.argv.push_back("about:blank");
    process.env = options_.env;
    process.stdout_mode = ProcessOutput::discard;
    process.output_cap = kOutputCap;
    process.timeout = options_.lifetime;

    pipe_ = std::make_unique<DevToolsPipe>(options_.max_message_bytes);
    // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes its
    // answers to 4.
    process.extra_fds = {{pipe_->child_read_fd(), 3}, {pipe_->child_write_fd(), 4}};
    process_ = std::make_unique<Process>(std::move(process));
    // If this process kept the child's ends open, the pipe would not report its end when the
    // browser goes away.
    pipe_->close_child_ends();
    // Has to be set before the first `send`, which otherwise fails its callback at once.
    connected_ = true;

    bool answered = false;
    std::string failure;
    // The first command doubles as the test that the browser is up. The callback writes to locals
    // of `start`, which is sound because on failure `disconnect` below empties `pending_` before
    // they go out of scope.
    send("Browser.getVersion", Value::object(), "", [&](std::exception_ptr error, const Value& result) {
        answered = true;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            return;
        }
        version_ = result.value("product", "");
        user_agent_ = result.value("userAgent", "");
    });
    // The timer also shortens the wait inside `step`, so a launch time-out under one second is
    // still kept.
    bool timed_out = false;
    int timer = add_timer(Clock::now() + options_.launch_timeout, [&] { timed_out = true; });
    while (!answered && !timed_out && connected_) step(std::chrono::milliseconds(1000));
    cancel_timer(timer);
    if (answered && failure.empty()) return;
    // The reason is settled before `disconnect`, which would answer the waiting command and
    // overwrite `answered` and `failure`. A lost connection has already answered it with kClosed,
    // so a missing answer here means the time-out.
    std::string reason = failure.empty() || failure == kClosed ? "Browser closed." : failure;
    if (!answered) reason = "Timeout " + std::to_string(options_.launch_timeout.count()) + "ms exceeded.";
    if (process_->running()) process_->kill();
    disconnect(kClosed);
    std::string out = output();
    throw Error("browserType.launch: " + reason + (out.empty() ? "" : "\n" + out));
}

Browser::~Browser() {
    // The process is killed before its profile folder is removed. Callbacks still waiting are run
    // from here with an error.
    if (process_ && process_->running()) process_->kill();
    disconnect(kClosed);
    remove_profile();
}

void Browser::remove_profile() {
    // Empty when no folder was created or it is already removed, so a repeated call does nothing.
    if (profile_.empty()) return;
    // Another thread may be removing it too (a signal's clean-up).
    owned_folder::remove_tree(profile_);
    profile_.clear();
}

std::string Browser::output() const { return process_ ? process_->result().stderr_text : ""; }
pid_t Browser::pid() const { return process_ ? process_->pid() : -1; }

std::vector<int> Browser::poll_fds() const {
    std::vector<int> fds;
    if (connected_) fds.push_back(pipe_->read_fd());
    // The process's own descriptors stay watched after the pipe is closed, for as long as it runs.
    if (process_ && process_->running())
        for (int fd : process_->watch_fds()) fds.push_back(fd);
    return fds;
}

int Browser::write_fd() const { return connected_ ? pipe_->write_fd() : -1; }
bool Browser::wants_write() const { return connected_ && pipe_->wants_write(); }

std::optional<Browser::Clock::time_point> Browser::next_timer() const {
    std::optional<Clock::time_point> next;
    // `timers_` is ordered by id and not by time, so the earliest has to be searched for.
    for (const auto& [id, timer] : timers_)
        if (!next || timer.first < *next) next = timer.first;
    // The process's deadline counts as a timer, so a waiting loop wakes in time for it.
    if (process_ && process_->running() && process_->deadline())
        if (!next || *process_->deadline() < *next) next = process_->deadline();
    return next;
}

void Browser::step(std::chrono::milliseconds wait) {
    // Flushing first may empty the queue, and then there is no need to watch for writing.
    if (connected_ && pipe_->wants_write() && !pipe_->flush()) disconnect(kClosed);
    std::vector<pollfd> fds;
    for (int fd : poll_fds()) fds.push_back({fd, POLLIN, 0});
    if (wants_write()) fds.push_back({pipe_->write_fd(), POLLOUT, 0});
    long long timeout = wait.count();
    if (auto next = next_timer()) {
        // The cast cuts off part of a millisecond, so 1 is added to avoid waking early and
        // spinning: 2.4 ms left waits 3. A timer overdue by 5 ms gives -4, which the clamp makes
        // 0. `wait` must not be negative, or the clamp's bounds would cross.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count() + 1;
        timeout = std::clamp<long long>(left, 0, timeout);
    }
    // The result of poll is not looked at; the pipe, the process and the timers are each tried
    // below in any case.
    if (!fds.empty() || timeout > 0) ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(timeout, INT_MAX)));

    if (connected_) {
        if (pipe_->wants_write() && !pipe_->flush()) disconnect(kClosed);
    }
    if (connected_) {
        std::vector<std::string> messages;
        std::vector<long long> oversized;
        bool open = pipe_->read(messages, oversized);
        for (const auto& message : messages) {
            // A callback run by an earlier message may have disconnected; the rest is then
            // dropped.
            if (!connected_) break;
            dispatch(message);
        }
        // A reply too big to take fails its own command; the browser and its other pages go on.
        for (long long id : oversized) {
            if (!connected_) break;
            auto it = pending_.find(static_cast<int>(id));
            // The range test guards the narrowing above: 4294967297 could come out as 1 and would
            // otherwise fail command 1.
            if (id < 0 || id > INT_MAX || it == pending_.end()) continue;
            // Moved out and erased before the call, since the callback may send commands or
            // disconnect, both of which change `pending_`.
            Reply reply = std::move(it->second);
            pending_.erase(it);
            reply(std::make_exception_ptr(Error("browser message exceeds " + std::to_string(pipe_->max_message_bytes()) + " bytes")),
                  Value());
        }
        // Comes after the loops, so that messages which arrived before the pipe closed are still
        // delivered.
        if (!open) disconnect(kClosed);
    }
    if (process_ && process_->running() && !process_->poll()) disconnect(kClosed);
    // Timers fire even when the connection is gone; `disconnect` leaves them in place.
    fire_timers();
}

void Browser::run_until(const std::function<bool()>& done) {
    // A callback may drop the last outside reference; this one keeps the object alive until the
    // loop ends.
    auto keep = shared_from_this();
    while (!done()) {
        // Tested after done(), so a condition that the disconnection itself fulfils counts as
        // success.
        if (!connected_) throw Error(kClosed);
        step(std::chrono::milliseconds(1000));
    }
}

// The callback can run before `send` returns: at once when there is no connection, or through
// `disconnect` when the flush fails. Callers must have their state ready by then.
void Browser::send(const std::string& method, Value params, const std::string& session_id, Reply reply) {
    if (!connected_) {
        reply(std::make_exception_ptr(Error(kClosed)), Value());
        return;
    }
    int id = ++next_id_;
    Value message = Value::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = std::move(params);
    if (!session_id.empty()) message["sessionId"] = session_id;
    // The protocol's own JSON: no text here reaches a file or a key.
    pipe_->send(message.dump());
    // Stored before the flush, so that a failing flush finds it and reports it. The wrapper exists
    // because `dispatch` does not know which method a reply belongs to: it passes a protocol error
    // on as a marked result, and here that becomes an Error naming the method.
    pending_[id] = [method, reply = std::move(reply)](std::exception_ptr error, const Value& result) {
        if (error) {
            reply(error, result);
            return;
        }
        if (result.contains("__protocol_error")) {
            reply(std::make_exception_ptr(Error("Protocol error (" + method + "): " +
                                                result["__protocol_error"].get<std::string>())),
                  Value());
            return;
        }
        reply(nullptr, result);
    };
    if (!pipe_->flush()) disconnect(kClosed);
}

// Turns the callback of `send` into a return value through wait_for. `params` is moved into the
// command, so the inner function is good for one run.
Value Browser::call(const std::string& method, Value params, const std::string& session_id) {
    return wait_for<Value>(*this, [&](std::function<void(std::exception_ptr, Value)> done) {
        send(method, std::move(params), session_id,
             [done = std::move(done)](std::exception_ptr e, const Value& r) { done(std::move(e), r); });
    });
}

// Fires once, in the first `step` at or after `at`; a time already past is allowed. Ids start at 1
// and are counted apart from command ids.
int Browser::add_timer(Clock::time_point at, std::function<void()> fire) {
    int id = ++next_timer_id_;
    timers_[id] = {at, std::move(fire)};
    return id;
}

// An id that has fired or is unknown is ignored.
void Browser::cancel_timer(int id) { timers_.erase(id); }

void Browser::fire_timers() {
    auto now = Clock::now();
    // The due ids are collected first because a callback may add or cancel timers while they run.
    // One added meanwhile waits for the next `step`, even if already due. They fire in order of
    // creation: timer 1 set for 20 ms runs before timer 2 set for 10 ms when both are due.
    std::vector<int> due;
    for (const auto& [id, timer] : timers_)
        if (timer.first <= now) due.push_back(id);
    for (int id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;  // cancelled by an earlier one
        auto fire = std::move(it->second.second);
        // Removed before it fires, so it can't fire again from a nested `step`.
        timers_.erase(it);
        fire();
    }
}

void Browser::dispatch(const std::string& text) {
    Value message = Value::parse(text, nullptr, false);
    // Text that is not a JSON object is dropped; the parse is told not to throw.
    if (message.is_discarded() || !message.is_object()) return;
    // A message with an integer id answers a command; the others are events.
    if (message.contains("id") && message["id"].is_number_integer()) {
        auto it = pending_.find(message["id"].get<int>());
        if (it == pending_.end()) return;
        Reply reply = std::move(it->second);
        pending_.erase(it);
        if (message.contains("error")) {
            Value failure = Value::object();
            const Value& error = message["error"];
            // Passed as a result without an exception; the wrapper made in `send` builds the error
            // from it.
            failure["__protocol_error"] = error.is_object() ? error.value("message", "error") : "error";
            reply(nullptr, failure);
        } else {
            static const Value empty = Value::object();
            reply(nullptr, message.contains("result") ? message["result"] : empty);
        }
        return;
    }
    std::string method = message.value("method", "");
    static const Value no_params = Value::object();
    const Value& params = message.contains("params") ? message["params"] : no_params;
    std::string session = message.value("sessionId", "");
    if (!session.empty()) {
        auto it = sessions_.find(session);
        // A page may have unregistered while its events were still on the way.
        if (it == sessions_.end()) return;
        if (auto page = it->second.lock()) page->on_event(method, params);
        return;
    }
    if (method == "Target.detachedFromTarget") {
        // This event arrives on the browser's own session and names the lost one in its
        // parameters. The entry goes first, so the page is not found here any more when on_gone
        // runs.
        auto it = sessions_.find(params.value("sessionId", ""));
        if (it == sessions_.end()) return;
        auto page = it->second.lock();
        sessions_.erase(it);
        if (page) page->on_gone(kClosed);
    }
}

void Browser::disconnect(const std::string& reason) {
    if (!connected_) return;
    // Cleared first, so that a nested `disconnect` returns at once and a `send` from a callback
    // fails at once instead of joining the list being emptied.
    connected_ = false;
    // Each container is moved to a local before its entries are called, because the callbacks may
    // alter the member while the loop runs.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, reply] : pending) reply(std::make_exception_ptr(Error(reason)), Value());
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [id, weak] : sessions)
        if (auto page = weak.lock()) page->on_gone(reason);
    auto contexts = std::move(contexts_);
    contexts_.clear();
    for (auto& context : contexts) context->mark_closed();
}

void Browser::register_session(const std::string& session_id, std::weak_ptr<Page> page) {
    sessions_[session_id] = std::move(page);
}

void Browser::unregister_session(const std::string& session_id) { sessions_.erase(session_id); }

// Drops the browser's own reference; others may keep the object alive. An unknown pointer changes
// nothing.
void Browser::forget_context(const BrowserContext* context) {
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [&](const auto& c) { return c.get() == context; }),
                    contexts_.end());
}

void Browser::new_context_async(const ContextOptions& options,
                                std::function<void(std::exception_ptr, std::shared_ptr<BrowserContext>)> done) {
    // A shared pointer here would sit in the browser's own `pending_` and keep the browser alive
    // for as long as the reply is outstanding.
    std::weak_ptr<Browser> weak = weak_from_this();
    Value params = {{"disposeOnDetach", true}};
    send("Target.createBrowserContext", params, "",
         [weak, options, done](std::exception_ptr error, const Value& result) {
             auto self = weak.lock();
             if (error || !self) {
                 done(error ? error : std::make_exception_ptr(Error(kClosed)), nullptr);
                 return;
             }
             auto context = std::make_shared<BrowserContext>(weak, result.value("browserContextId", ""), options);
             // Listed before the second command is sent, so that a disconnection in between still
             // marks it closed.
             self->contexts_.push_back(context);
             // The context is handed out only once downloads are denied, so no page of the
             // caller's can start one earlier.
             Value deny = {{"behavior", "deny"}, {"browserContextId", context->id()}};
             self->send("Browser.setDownloadBehavior", deny, "",
                        [context, done](std::exception_ptr e, const Value&) {
                            if (e) {
                                done(e, nullptr);
                            } else {
                                done(nullptr, context);
                            }
                        });
         });
}

std::shared_ptr<BrowserContext> Browser::new_context(const ContextOptions& options) {
    return wait_for<std::shared_ptr<BrowserContext>>(
        *this, [&](std::function<void(std::exception_ptr, std::shared_ptr<BrowserContext>)> done) {
            new_context_async(options, std::move(done));
        });
}

void Browser::close() {
    if (connected_) {
        auto keep = shared_from_this();
        // The reply is ignored, as the browser may exit before giving one; what counts is that the
        // process ends.
        send("Browser.close", Value::object(), "", [](std::exception_ptr, const Value&) {});
        // This deadline is not a timer, so `step` does not wake for it. The wait of 100 ms limits
        // how late the kill can come: with a time-out of 5000 ms, at about 5100.
        auto deadline = Clock::now() + options_.close_timeout;
        while (process_->running() && Clock::now() < deadline) step(std::chrono::milliseconds(100));
    }
    // Also reached without a connection, to end a process that outlived its pipe. On a second call
    // this and the two steps below find nothing to do.
    if (process_ && process_->running()) process_->kill();
    disconnect(kClosed);
    remove_profile();
}

}  // namespace zanth_tessel::net::browser
