/*
 * Drives one browser tab over its DevTools session: navigation, script evaluation, waiting for an
 * element, PDF output and closing. Most requests are kept as numbered operations in ops_, and
 * whichever comes first of reply, timeout, crash or close removes the entry, so the caller hears
 * once and later replies find nothing. Events from the browser update the main frame, its URL and
 * small per-loader records, from which a navigation decides when it is done. The blocking methods
 * wrap the async ones, and on_gone() ends whatever is still pending.
 */
#include "net/browser/page.hpp"

#include <algorithm>
#include <array>

#include "net/browser/browser_context.hpp"
#include "net/browser/browser_error.hpp"
#include "net/browser/wait_for.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"

namespace zanth_tessel::net::browser {
namespace {

constexpr const char* kClosed = "Target page, context or browser has been closed";
// Bounds the per-loader lists, which would otherwise grow with each navigation of a long-lived
// page.
constexpr std::size_t kLoadersKept = 8;
constexpr long kContentRetryMs = 30000;

std::exception_ptr error_ptr(const std::string& message) { return std::make_exception_ptr(Error(message)); }

// The error must not be null, as rethrowing a null exception_ptr is undefined; callers test it
// first.
std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The failures of an evaluation that a navigation causes: the document it ran in went away.
bool context_replaced(const std::string& message) {
    // Matched as substrings of the browser's wording. A hit makes try_content() and
    // poll_selector() try again in the new document; other errors end the operation.
    for (const char* text : {"Execution context was destroyed", "Cannot find context", "Cannot find default execution context",
                             "Inspected target navigated or closed"})
        if (message.find(text) != std::string::npos) return true;
    return false;
}

// goto_async() refuses values outside this list, which matters because loaded() treats whatever it
// does not recognise as networkidle.
const std::array<const char*, 4> kWaitUntil = {"commit", "domcontentloaded", "load", "networkidle"};

// The browser spells its event names differently from the options, hence the mapping. After
// DOMContentLoaded and load, a wait for "load" is over, while "networkidle" still needs
// networkIdle.
bool loaded(const std::string& wait_until, const std::vector<std::string>& events) {
    auto has = [&](const char* name) { return std::find(events.begin(), events.end(), name) != events.end(); };
    if (wait_until == "commit") return true;
    if (wait_until == "domcontentloaded") return has("DOMContentLoaded");
    if (wait_until == "load") return has("load");
    return has("load") && has("networkIdle");
}

// Serialised as the browser holds it now, doctype included.
constexpr const char* kContentScript = R"JS((() => {
  let html = '';
  if (document.doctype) html = new XMLSerializer().serializeToString(document.doctype);
  if (document.documentElement) html += document.documentElement.outerHTML;
  return html;
})())JS";

// True when an element matching SELECTOR is visible: a non-empty box and not visibility:hidden.
// Open shadow roots are searched as well.
std::string selector_script(const std::string& selector) {
    // The selector is put in as a JSON string, so quotes in it cannot end the literal. The list of
    // roots grows while it is walked, which is how nested shadow roots are reached. An invalid
    // selector throws in the page, and poll_selector() then fails at once instead of waiting for
    // the timeout.
    return "((selector) => {\n"
           "  const visible = (e) => {\n"
           "    const style = getComputedStyle(e);\n"
           "    if (style.visibility === 'hidden') return false;\n"
           "    const box = e.getBoundingClientRect();\n"
           "    return box.width > 0 && box.height > 0;\n"
           "  };\n"
           "  const roots = [document];\n"
           "  for (let i = 0; i < roots.length; i++) {\n"
           "    for (const e of roots[i].querySelectorAll(selector)) if (visible(e)) return true;\n"
           "    const walker = document.createTreeWalker(roots[i], NodeFilter.SHOW_ELEMENT);\n"
           "    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.shadowRoot) roots.push(n.shadowRoot);\n"
           "  }\n"
           "  return false;\n"
           "})(" + Value(selector).dump() + ")";
}

// The pointer leads into the list and holds only until an entry is added or erased.
template <class List>
typename List::value_type::second_type* find_loader(List& list, const std::string& loader) {
    for (auto& [id, value] : list)
        if (id == loader) return &value;
    return nullptr;
}

// Finds or creates the entry. New ones go to the back, so the front is the oldest: with eight
// kept, a ninth loader pushes out the first. The reference holds until the list next changes.
template <class List>
typename List::value_type::second_type& loader_entry(List& list, const std::string& loader) {
    if (auto* found = find_loader(list, loader)) return *found;
    if (list.size() >= kLoadersKept) list.erase(list.begin());
    list.emplace_back(loader, typename List::value_type::second_type{});
    return list.back().second;
}

}  // namespace

// The target id serves as the main frame's id until initialise() learns the real one from the
// frame tree.
Page::Page(std::weak_ptr<Browser> browser, std::weak_ptr<BrowserContext> context, std::string target_id,
           std::string session_id)
    : browser_(std::move(browser)),
      context_(std::move(context)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      main_frame_(target_id_) {}

Page::~Page() = default;

// Null once the page is closed or the connection is down, so no command is sent then. Code that
// must still tidy up after closed_ is set, such as take_op(), locks browser_ directly.
std::shared_ptr<Browser> Page::browser_or_null() const {
    if (closed_) return nullptr;
    auto browser = browser_.lock();
    return browser && browser->is_connected() ? browser : nullptr;
}

// --- operations that end once -------------------------------------------------------------

int Page::begin_op(std::function<void(std::exception_ptr)> fail) {
    // Ids only count up and are not used again, so a late reply cannot hit a newer operation. A
    // timer of -1 means that none is running.
    int id = ++next_op_;
    ops_[id] = Op{std::move(fail), -1};
    return id;
}

// Ends an operation without telling its caller. False means that it had already ended, and the
// caller of this method must then stay silent. Removing the current navigation's operation clears
// navigation_ too, so anything needed from it has to be moved out beforehand.
bool Page::take_op(int id) {
    auto it = ops_.find(id);
    if (it == ops_.end()) return false;
    if (it->second.timer >= 0)
        if (auto browser = browser_.lock()) browser->cancel_timer(it->second.timer);
    ops_.erase(it);
    if (navigation_.op == id) navigation_ = Navigation{};
    return true;
}

void Page::fail_op(int id, std::exception_ptr error) {
    auto it = ops_.find(id);
    if (it == ops_.end()) return;
    // The callback is moved out before take_op() erases its entry, and runs last, when it may
    // start new operations on the page.
    auto fail = std::move(it->second.fail);
    take_op(id);
    fail(std::move(error));
}

void Page::set_op_timeout(int id, long timeout_ms, const std::string& message) {
    auto browser = browser_.lock();
    // A timeout of zero or less means no limit. The pending test also guards ops_[id] below, which
    // would create an empty operation for an id that has ended.
    if (timeout_ms <= 0 || !browser || !op_pending(id)) return;
    std::weak_ptr<Page> weak = weak_from_this();
    ops_[id].timer = browser->add_timer(Browser::Clock::now() + std::chrono::milliseconds(timeout_ms), [weak, id, message] {
        if (auto self = weak.lock()) {
            // This timer has just fired, so its handle is dropped and take_op() does not try to
            // cancel it.
            self->ops_[id].timer = -1;
            self->fail_op(id, std::make_exception_ptr(TimeoutError(message)));
        }
    });
}

void Page::fail_all(const std::string& reason) {
    // The ids are copied first, because fail_op() erases entries and the callbacks may add some.
    // An operation that an earlier callback ended is skipped by fail_op().
    std::vector<int> ids;
    for (const auto& [id, op] : ops_) ids.push_back(id);
    for (int id : ids) fail_op(id, error_ptr(reason));
}

void Page::on_gone(const std::string& reason) {
    if (closed_) return;
    // Set before the rest, so a nested call returns at once, and callbacks run by fail_all() find
    // the page already closed and can send nothing through it.
    closed_ = true;
    if (auto browser = browser_.lock()) browser->unregister_session(session_id_);
    if (auto context = context_.lock()) context->forget_page(this);
    auto keep = weak_from_this().lock();  // the context may have held the last reference
    fail_all(reason);
}

// --- set-up and events ----------------------------------------------------------------------

void Page::initialise(const ContextOptions& options, Done done) {
    auto browser = browser_or_null();
    if (!browser) {
        done(error_ptr(kClosed));
        return;
    }
    // The commands are sent together without waiting for one another. Lifecycle events have to be
    // switched on here, as check_navigation() learns of loading progress through them alone.
    std::vector<std::pair<std::string, Value>> commands = {
        {"Page.enable", Value::object()},
        {"Page.getFrameTree", Value::object()},
        {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
        {"Runtime.enable", Value::object()},
        {"Network.enable", Value::object()},
        {"Emulation.setDeviceMetricsOverride",
         {{"width", options.viewport_width}, {"height", options.viewport_height}, {"deviceScaleFactor", 1}, {"mobile", false}}},
    };
    if (options.user_agent && !options.user_agent->empty())
        commands.emplace_back("Emulation.setUserAgentOverride", Value{{"userAgent", *options.user_agent}});
    // Shared by the replies, so that done runs once: on the first error, or when left reaches
    // zero. Without a user agent there are six commands, with one seven; if the second fails, the
    // replies after it are ignored.
    struct State {
        std::size_t left;
        bool finished = false;
        Done done;
    };
    auto state = std::make_shared<State>(State{commands.size(), false, std::move(done)});
    std::weak_ptr<Page> weak = weak_from_this();
    for (auto& [method, params] : commands) {
        bool frame_tree = method == "Page.getFrameTree";
        browser->send(method, params, session_id_, [state, weak, frame_tree](std::exception_ptr error, const Value& result) {
            if (state->finished) return;
            if (frame_tree && !error)
                if (auto self = weak.lock()) {
                    const Value& frame = result.contains("frameTree") ? result["frameTree"]["frame"] : Value();
                    if (frame.is_object()) {
                        // A member missing from the reply leaves the present value as it is.
                        self->main_frame_ = frame.value("id", self->main_frame_);
                        self->url_ = frame.value("url", self->url_);
                    }
                }
            if (error || --state->left == 0) {
                state->finished = true;
                state->done(error);
            }
        });
    }
}

void Page::on_event(const std::string& method, const Value& params) {
    if (method == "Page.lifecycleEvent") {
        // Events of subframes are dropped, so they do not push the main document's loader out of
        // the short list.
        if (params.value("frameId", "") != main_frame_) return;
        loader_entry(lifecycle_, params.value("loaderId", "")).push_back(params.value("name", ""));
        check_navigation();
    } else if (method == "Page.frameNavigated") {
        const Value& frame = params.contains("frame") ? params["frame"] : Value();
        // Only the main frame has no parent. Its id is taken over along with the URL, since later
        // events are matched against it.
        if (frame.is_object() && !frame.contains("parentId")) {
            main_frame_ = frame.value("id", main_frame_);
            url_ = frame.value("url", url_);
        }
    } else if (method == "Page.navigatedWithinDocument") {
        if (params.value("frameId", "") == main_frame_) url_ = params.value("url", url_);
    } else if (method == "Network.responseReceived") {
        if (params.value("type", "") != "Document" || params.value("frameId", "") != main_frame_) return;
        const Value& r = params.contains("response") ? params["response"] : Value();
        if (!r.is_object()) return;
        Response response;
        response.url = r.value("url", "");
        response.status = r.value("status", 0);
        response.status_text = r.value("statusText", "");
        if (r.contains("headers") && r["headers"].is_object()) response.headers = r["headers"];
        // Kept by loader because the response can arrive before the reply to Page.navigate says
        // which loader to look for. A second document response for the same loader replaces the
        // first.
        loader_entry(documents_, params.value("loaderId", "")) = std::move(response);
        // Byte counting follows this request from zero; data of scripts, images and other requests
        // does not match it.
        document_request_ = params.value("requestId", "");
        document_bytes_ = 0;
    } else if (method == "Network.dataReceived") {
        count_document_bytes(params);
    } else if (method == "Page.javascriptDialogOpening") {
        // Nobody is there to answer a dialog: dismiss it, but let a page that asks before
        // unloading go, so a navigation is never held up.
        if (auto browser = browser_or_null()) {
            bool accept = params.value("type", "") == "beforeunload";
            browser->send("Page.handleJavaScriptDialog", {{"accept", accept}}, session_id_,
                          [](std::exception_ptr, const Value&) {});
        }
    } else if (method == "Inspector.targetCrashed") {
        // The operations fail, but the page is not marked closed: it stays registered and listed
        // until someone closes it.
        crashed_ = true;
        fail_all("Target crashed");
    }
}

// --- navigation -------------------------------------------------------------------------------

void Page::goto_async(const std::string& url, const std::string& wait_until, long timeout_ms, GotoDone done) {
    auto browser = browser_or_null();
    if (!browser) {
        done(error_ptr("page.goto: " + std::string(kClosed)), std::nullopt);
        return;
    }
    if (std::find(kWaitUntil.begin(), kWaitUntil.end(), wait_until) == kWaitUntil.end()) {
        done(error_ptr("page.goto: waitUntil: expected one of (load|domcontentloaded|networkidle|commit)"), std::nullopt);
        return;
    }
    // Only one navigation runs at a time. The older caller gets its error before the new operation
    // exists.
    if (navigation_.op >= 0) fail_op(navigation_.op, error_ptr("page.goto: Navigation interrupted by another one"));
    // The failure callback in ops_ and the success callback in navigation_ both need the caller's
    // function, so they share it. Only one of them runs, because take_op() lets an operation end
    // once.
    auto shared_done = std::make_shared<GotoDone>(std::move(done));
    int op = begin_op([shared_done](std::exception_ptr e) { (*shared_done)(std::move(e), std::nullopt); });
    navigation_ = Navigation{op, url, wait_until, "", false,
                             [shared_done](std::optional<Response> r) { (*shared_done)(nullptr, std::move(r)); }};
    set_op_timeout(op, timeout_ms, "page.goto: Timeout " + std::to_string(timeout_ms) + "ms exceeded.");
    std::weak_ptr<Page> weak = weak_from_this();
    Value params = {{"url", url}, {"frameId", main_frame_}};
    browser->send("Page.navigate", params, session_id_, [weak, op, url](std::exception_ptr error, const Value& result) {
        auto self = weak.lock();
        // The operation may have timed out, been interrupted or been failed by a close before this
        // reply; its caller has then been told already.
        if (!self || !self->op_pending(op)) return;
        if (error) {
            self->fail_op(op, error_ptr("page.goto: " + message_of(error)));
            return;
        }
        std::string error_text = result.value("errorText", "");
        // Chromium names an error status with an empty body; such a page loads like any other.
        if (!error_text.empty() && error_text != "net::ERR_HTTP_RESPONSE_CODE_FAILURE") {
            self->fail_op(op, error_ptr("page.goto: " + error_text + " at " + net::redact_url(url)));
            return;
        }
        if (result.value("isDownload", false)) {
            self->fail_op(op, error_ptr("page.goto: Download is starting"));
            return;
        }
        std::string loader = result.value("loaderId", "");
        if (loader.empty()) {  // within the document: nothing more will load
            // Moved out first, since take_op() resets navigation_ and the callback with it.
            auto succeed = std::move(self->navigation_.succeed);
            if (self->take_op(op)) succeed(std::nullopt);
            return;
        }
        // Events for this loader may have come before the reply, so the check runs now as well as
        // on later events; otherwise a fast page could wait for an event that has already passed.
        self->navigation_.loader = loader;
        self->navigation_.committed = true;
        self->check_navigation();
    });
}

// Called from the reply and from each main-frame lifecycle event, as either can be the last thing
// missing. Does nothing before the commit, so events of the previous document cannot finish a new
// navigation.
void Page::check_navigation() {
    if (navigation_.op < 0 || !navigation_.committed) return;
    auto* events = find_loader(lifecycle_, navigation_.loader);
    static const std::vector<std::string> none;
    if (!loaded(navigation_.wait_until, events ? *events : none)) return;
    // Copied out of the list before the callback runs. It stays empty when no document response
    // was recorded for the loader.
    std::optional<Response> response;
    if (auto* found = find_loader(documents_, navigation_.loader)) response = *found;
    auto succeed = std::move(navigation_.succeed);
    if (take_op(navigation_.op)) succeed(std::move(response));
}

// Enforces the size bound on the main document while it loads; a bound of zero turns it off. With
// a bound of 1000, chunks of 600 and 500 make 1100 and fail the navigation, while exactly 1000
// passes. Once the navigation has ended, nothing is stopped.
void Page::count_document_bytes(const Value& params) {
    if (max_document_bytes_ == 0 || document_request_.empty() || params.value("requestId", "") != document_request_) return;
    const Value& length = params.contains("dataLength") ? params["dataLength"] : Value();
    if (length.is_number_integer() && length.get<long long>() > 0) document_bytes_ += length.get<std::size_t>();
    if (document_bytes_ <= max_document_bytes_ || navigation_.op < 0) return;
    // Forgetting the request makes later chunks of it return at the top, so loading is stopped and
    // the error raised just once.
    document_request_.clear();
    if (auto browser = browser_or_null())
        browser->send("Page.stopLoading", Value::object(), session_id_, [](std::exception_ptr, const Value&) {});
    fail_op(navigation_.op, error_ptr("page.goto: response larger than " + std::to_string(max_document_bytes_) +
                                      " bytes at " + net::redact_url(navigation_.url)));
}

std::optional<Response> Page::goto_(const std::string& url, const std::string& wait_until, long timeout_ms) {
    auto browser = browser_or_null();
    if (!browser) throw Error("page.goto: " + std::string(kClosed));
    return wait_for<std::optional<Response>>(*browser, [&](GotoDone done) { goto_async(url, wait_until, timeout_ms, std::move(done)); });
}

// --- evaluation -------------------------------------------------------------------------------

void Page::evaluate_raw(const std::string& expression, EvalDone done) {
    auto browser = browser_or_null();
    if (!browser) {
        done(kClosed, Value());
        return;
    }
    // The result comes back as a JSON value rather than a handle to an object in the page, and a
    // promise is awaited first.
    Value params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
    browser->send("Runtime.evaluate", params, session_id_, [done](std::exception_ptr error, const Value& result) {
        if (error) {
            done(message_of(error), Value());
            return;
        }
        if (result.contains("exceptionDetails")) {
            const Value& details = result["exceptionDetails"];
            // The exception's own description is preferred, with the general text as the fallback.
            std::string text = details.value("text", "Error");
            if (details.contains("exception") && details["exception"].is_object())
                text = details["exception"].value("description", text);
            // An empty text would read as success to the callers, so it is replaced.
            done(text.empty() ? "Error" : text, Value());
            return;
        }
        const Value& value = result.contains("result") ? result["result"] : Value();
        // An undefined result has no value member and becomes a null Value.
        done("", value.is_object() && value.contains("value") ? value["value"] : Value());
    });
}

void Page::evaluate_async(const std::string& expression, ValueDone done) {
    auto shared_done = std::make_shared<ValueDone>(std::move(done));
    // No timeout is set here: a script whose promise never settles stays pending until the page
    // closes or crashes.
    int op = begin_op([shared_done](std::exception_ptr e) { (*shared_done)(std::move(e), Value()); });
    std::weak_ptr<Page> weak = weak_from_this();
    evaluate_raw(expression, [weak, op, shared_done](const std::string& error, const Value& value) {
        auto self = weak.lock();
        if (!self || !self->op_pending(op)) return;
        if (!error.empty()) {
            self->fail_op(op, error_ptr("page.evaluate: " + error));
            return;
        }
        self->take_op(op);
        (*shared_done)(nullptr, value);
    });
}

Value Page::evaluate(const std::string& expression) {
    auto browser = browser_or_null();
    if (!browser) throw Error("page.evaluate: " + std::string(kClosed));
    return wait_for<Value>(*browser, [&](ValueDone done) { evaluate_async(expression, std::move(done)); });
}

void Page::content_async(TextDone done) {
    auto shared_done = std::make_shared<TextDone>(std::move(done));
    int op = begin_op([shared_done](std::exception_ptr e) { (*shared_done)(std::move(e), std::string()); });
    // This limit covers all attempts together, as try_content() repeats under the same operation.
    set_op_timeout(op, kContentRetryMs, "page.content: Timeout " + std::to_string(kContentRetryMs) + "ms exceeded.");
    try_content(op, shared_done);
}

// One attempt at reading the document. If a navigation replaced the document meanwhile, it tries
// again after 20 ms; the operation's timeout ends the series.
void Page::try_content(int op, std::shared_ptr<TextDone> done) {
    std::weak_ptr<Page> weak = weak_from_this();
    evaluate_raw(kContentScript, [weak, op, done](const std::string& error, const Value& value) {
        auto self = weak.lock();
        if (!self || !self->op_pending(op)) return;
        auto browser = self->browser_or_null();
        if (!error.empty() && context_replaced(error) && browser) {
            // This timer is not recorded in the operation, so it may fire after the end; the
            // pending test then makes it do nothing.
            browser->add_timer(Browser::Clock::now() + std::chrono::milliseconds(20), [weak, op, done] {
                if (auto again = weak.lock())
                    if (again->op_pending(op)) again->try_content(op, done);
            });
            return;
        }
        if (!error.empty()) {
            self->fail_op(op, error_ptr("page.content: " + error));
            return;
        }
        self->take_op(op);
        (*done)(nullptr, value.is_string() ? value.get<std::string>() : std::string());
    });
}

std::string Page::content() {
    auto browser = browser_or_null();
    if (!browser) throw Error("page.content: " + std::string(kClosed));
    return wait_for<std::string>(*browser, [&](TextDone done) { content_async(std::move(done)); });
}

void Page::wait_for_selector_async(const std::string& selector, long timeout_ms, Done done) {
    auto shared_done = std::make_shared<Done>(std::move(done));
    // The operation starts before the browser is checked, so that failure too goes through
    // fail_op(), which also cancels the timeout.
    int op = begin_op([shared_done](std::exception_ptr e) { (*shared_done)(std::move(e)); });
    set_op_timeout(op, timeout_ms, "page.wait_for_selector: Timeout " + std::to_string(timeout_ms) + "ms exceeded.");
    if (!browser_or_null()) {
        fail_op(op, error_ptr("page.wait_for_selector: " + std::string(kClosed)));
        return;
    }
    poll_selector(op, selector_script(selector), 0);
}

// Evaluates once and, if nothing visible matched, schedules the next attempt. A document replaced
// by a navigation counts as no match, so the wait carries on in the new one.
void Page::poll_selector(int op, const std::string& expression, int attempt) {
    std::weak_ptr<Page> weak = weak_from_this();
    evaluate_raw(expression, [weak, op, expression, attempt](const std::string& error, const Value& value) {
        auto self = weak.lock();
        if (!self || !self->op_pending(op)) return;
        if (!error.empty() && !context_replaced(error)) {
            self->fail_op(op, error_ptr("page.wait_for_selector: " + error));
            return;
        }
        if (error.empty() && value.is_boolean() && value.get<bool>()) {
            // The stored callback only passes its argument to the caller, so a null exception
            // reports success. It is moved out before take_op() erases it.
            auto fail = std::move(self->ops_[op].fail);
            self->take_op(op);
            fail(nullptr);
            return;
        }
        auto browser = self->browser_or_null();
        if (!browser) return;
        static constexpr int kIntervals[] = {20, 50, 100};
        // Attempts 0, 1 and 2 are followed by 20, 50 and 100 ms, later ones by 100 ms. Not
        // counting evaluation time, the checks fall at 0, 20, 70, 170 and 270 ms.
        int wait = attempt < 3 ? kIntervals[attempt] : 100;
        browser->add_timer(Browser::Clock::now() + std::chrono::milliseconds(wait), [weak, op, expression, attempt] {
            if (auto again = weak.lock())
                if (again->op_pending(op)) again->poll_selector(op, expression, attempt + 1);
        });
    });
}

void Page::wait_for_selector(const std::string& selector, long timeout_ms) {
    auto browser = browser_or_null();
    if (!browser) throw Error("page.wait_for_selector: " + std::string(kClosed));
    wait_for_done(*browser, [&](Done done) { wait_for_selector_async(selector, timeout_ms, std::move(done)); });
}

// --- PDF and closing --------------------------------------------------------------------------

void Page::pdf_async(const PdfOptions& options, TextDone done) {
    auto browser = browser_or_null();
    if (!browser) {
        done(error_ptr("page.pdf: " + std::string(kClosed)), std::string());
        return;
    }
    auto shared_done = std::make_shared<TextDone>(std::move(done));
    int op = begin_op([shared_done](std::exception_ptr e) { (*shared_done)(std::move(e), std::string()); });
    Value params = {{"landscape", options.landscape},
                    {"displayHeaderFooter", false},
                    {"printBackground", options.print_background},
                    {"scale", options.scale},
                    {"paperWidth", options.paper_width},
                    {"paperHeight", options.paper_height},
                    {"marginTop", options.margin_top},
                    {"marginBottom", options.margin_bottom},
                    {"marginLeft", options.margin_left},
                    {"marginRight", options.margin_right},
                    {"pageRanges", ""},
                    {"preferCSSPageSize", options.prefer_css_page_size}};
    std::weak_ptr<Page> weak = weak_from_this();
    browser->send("Page.printToPDF", params, session_id_, [weak, op, shared_done](std::exception_ptr error, const Value& result) {
        auto self = weak.lock();
        if (!self || !self->op_pending(op)) return;
        if (error) {
            self->fail_op(op, error_ptr("page.pdf: " + message_of(error)));
            return;
        }
        std::string bytes;
        try {
            // Decoded while the operation is still pending, so bad data can be reported through
            // fail_op().
            bytes = digest::base64_decode(result.value("data", ""));
        } catch (const std::exception& e) {
            self->fail_op(op, error_ptr(std::string("page.pdf: ") + e.what()));
            return;
        }
        self->take_op(op);
        (*shared_done)(nullptr, std::move(bytes));
    });
    // Set after the send; should the reply already have ended the operation, set_op_timeout() sees
    // that and starts no timer.
    set_op_timeout(op, options.timeout_ms, "page.pdf: Timeout " + std::to_string(options.timeout_ms) + "ms exceeded.");
}

std::string Page::pdf(const PdfOptions& options) {
    auto browser = browser_or_null();
    if (!browser) throw Error("page.pdf: " + std::string(kClosed));
    return wait_for<std::string>(*browser, [&](TextDone done) { pdf_async(options, std::move(done)); });
}

// Closing is not kept in ops_, because on_gone() fails everything there and would turn a good
// close into an error. The reply and a timer race instead, sharing a flag that lets the first one
// report.
void Page::close_async(Done done) {
    auto browser = browser_or_null();
    if (!browser) {
        on_gone(kClosed);
        done(nullptr);
        return;
    }
    // Held by both callbacks, because on_gone() takes the page off the context's list and that may
    // have been the last other reference.
    auto self = shared_from_this();
    // A browser that never answers must not hold the caller: the close gives up after 10 s.
    constexpr long kCloseTimeoutMs = 10000;
    auto finished = std::make_shared<bool>(false);
    auto timer = std::make_shared<int>(-1);
    std::weak_ptr<Browser> weak_browser = browser;
    browser->send("Target.closeTarget", {{"targetId", target_id_}}, "",
                  [self, done, finished, timer, weak_browser](std::exception_ptr error, const Value&) {
                      // The timer may have reported already; a reply after that is ignored.
                      if (*finished) return;
                      *finished = true;
                      if (auto b = weak_browser.lock(); b && *timer >= 0) b->cancel_timer(*timer);
                      self->on_gone(kClosed);
                      done(error);
                  });
    // If the reply was handled inside send(), no timer is needed.
    if (*finished) return;
    *timer = browser->add_timer(Browser::Clock::now() + std::chrono::milliseconds(kCloseTimeoutMs), [self, done, finished] {
        if (*finished) return;
        *finished = true;
        // After a timeout the page still counts as gone here, whatever became of the tab, and the
        // caller gets the error.
        self->on_gone(kClosed);
        done(std::make_exception_ptr(TimeoutError("page.close: Timeout " + std::to_string(kCloseTimeoutMs) + "ms exceeded.")));
    });
}

void Page::close() {
    auto browser = browser_or_null();
    // With no browser there is nothing to ask or wait for, so only the local state is cleaned up
    // and no error is thrown.
    if (!browser) {
        on_gone(kClosed);
        return;
    }
    wait_for_done(*browser, [&](Done done) { close_async(std::move(done)); });
}

}  // namespace zanth_tessel::net::browser
