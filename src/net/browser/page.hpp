#pragma once
// Page: one tab of a BrowserContext, on its own flattened DevTools session. Navigation waits for
// Chromium's lifecycle events of the navigation's own loader:
//   "commit"           the navigation has committed (its response has arrived),
//   "domcontentloaded" DOMContentLoaded, "load" load,
//   "networkidle"      load and Chromium's networkIdle (no connections for 500 ms).
// Time-outs are in milliseconds, 0 meaning none. Failures are browser Error texts
// ("page.goto: net::ERR_CONNECTION_REFUSED at URL"), time-outs its TimeoutError
// ("page.goto: Timeout 5000ms exceeded."). An HTTP error status loads like any page. Dialogs are
// dismissed (a beforeunload prompt is accepted).
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/browser/browser.hpp"

namespace zanth_tessel::net::browser {

// The main document's response of a navigation.
struct Response {
    std::string url;
    int status = 0;
    std::string status_text;
    Value headers = Value::object();  // as Chromium reports them (several values joined by "\n")
};

// Page.printToPDF settings; the defaults are Letter, no margins, no background, scale 1, 30 s.
struct PdfOptions {
    double paper_width = 8.5;  // inches
    double paper_height = 11;
    double margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
    double scale = 1;
    bool landscape = false;
    bool print_background = false;
    bool prefer_css_page_size = false;
    long timeout_ms = 30000;  // the print's limit (TimeoutError "page.pdf: Timeout Nms exceeded."); 0: none
};

class Page : public std::enable_shared_from_this<Page> {
public:
    using Done = std::function<void(std::exception_ptr)>;
    using GotoDone = std::function<void(std::exception_ptr, std::optional<Response>)>;
    using TextDone = std::function<void(std::exception_ptr, std::string)>;
    using ValueDone = std::function<void(std::exception_ptr, Value)>;

    Page(std::weak_ptr<Browser> browser, std::weak_ptr<BrowserContext> context, std::string target_id,
         std::string session_id);
    ~Page();

    // --- blocking ---
    // The main document's response; none for a navigation within the document.
    std::optional<Response> goto_(const std::string& url, const std::string& wait_until = "load",
                                  long timeout_ms = 30000);
    // Waits for an element matching the CSS selector that is visible: a non-empty box and not
    // visibility:hidden. Open shadow roots are searched too.
    void wait_for_selector(const std::string& selector, long timeout_ms = 30000);
    // The doctype and the document element's outerHTML. Tried again while a navigation replaces
    // the document (within 30 s).
    std::string content();
    std::string pdf(const PdfOptions& options = {});
    // A JavaScript expression's value (promises awaited), returned by value.
    Value evaluate(const std::string& expression);
    void close();

    // --- asynchronous (one poll loop) ---
    void goto_async(const std::string& url, const std::string& wait_until, long timeout_ms, GotoDone done);
    void wait_for_selector_async(const std::string& selector, long timeout_ms, Done done);
    void content_async(TextDone done);
    void pdf_async(const PdfOptions& options, TextDone done);
    void evaluate_async(const std::string& expression, ValueDone done);
    void close_async(Done done);

    // A main document whose decoded body grows beyond `bytes` (0: no bound) stops loading and
    // fails its navigation: the browser would hold all of it, several times over once parsed.
    void limit_document_bytes(std::size_t bytes) { max_document_bytes_ = bytes; }

    bool is_closed() const { return closed_; }
    // Its renderer process went away (Inspector.targetCrashed); the target stays until closed.
    bool crashed() const { return crashed_; }
    const std::string& url() const { return url_; }  // the main frame's URL
    const std::string& target_id() const { return target_id_; }
    const std::string& session_id() const { return session_id_; }

    // Used by Browser and BrowserContext.
    void initialise(const ContextOptions& options, Done done);
    void on_event(const std::string& method, const Value& params);
    void on_gone(const std::string& reason);

private:
    struct Op {
        std::function<void(std::exception_ptr)> fail;
        int timer = -1;
    };
    struct Navigation {
        int op = -1;
        std::string url;
        std::string wait_until;
        std::string loader;
        bool committed = false;
        std::function<void(std::optional<Response>)> succeed;
    };
    using EvalDone = std::function<void(const std::string& error, const Value& value)>;

    std::shared_ptr<Browser> browser_or_null() const;
    int begin_op(std::function<void(std::exception_ptr)> fail);
    bool op_pending(int id) const { return ops_.count(id) != 0; }
    bool take_op(int id);
    void fail_op(int id, std::exception_ptr error);
    void set_op_timeout(int id, long timeout_ms, const std::string& message);
    void fail_all(const std::string& reason);
    void check_navigation();
    void count_document_bytes(const Value& params);
    void evaluate_raw(const std::string& expression, EvalDone done);
    void poll_selector(int op, const std::string& expression, int attempt);
    void try_content(int op, std::shared_ptr<TextDone> done);

    std::weak_ptr<Browser> browser_;
    std::weak_ptr<BrowserContext> context_;
    std::string target_id_;
    std::string session_id_;
    std::string main_frame_;
    std::string url_ = "about:blank";
    bool closed_ = false;
    bool crashed_ = false;
    int next_op_ = 0;
    std::map<int, Op> ops_;
    Navigation navigation_;
    std::size_t max_document_bytes_ = 0;
    std::string document_request_;  // the main document arriving now
    std::size_t document_bytes_ = 0;
    // Lifecycle events and main responses of the latest loaders, newest last.
    std::vector<std::pair<std::string, std::vector<std::string>>> lifecycle_;
    std::vector<std::pair<std::string, Response>> documents_;
};

}  // namespace zanth_tessel::net::browser
