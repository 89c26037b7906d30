/*
 * Opens pages in one browser context and tears them down again, by sending DevTools commands and
 * continuing in the reply callbacks. Opening is a chain: create a target, attach to it, register
 * the session, initialise the page, and only then report to the caller. Pending replies of that
 * chain hold weak pointers, so they do not keep the context alive. Every way of closing ends in
 * mark_closed(), which tells the remaining pages that they are gone; a page that closes by itself
 * takes itself off the list through forget_page().
 */
#include "net/browser/browser_context.hpp"

#include <algorithm>

#include "net/browser/browser_error.hpp"
#include "net/browser/page.hpp"
#include "net/browser/wait_for.hpp"

namespace zanth_tessel::net::browser {
namespace {
constexpr const char* kClosed = "Target page, context or browser has been closed";
}

BrowserContext::BrowserContext(std::weak_ptr<Browser> browser, std::string id, ContextOptions options)
    : browser_(std::move(browser)), id_(std::move(id)), options_(std::move(options)) {}

void BrowserContext::new_page_async(std::function<void(std::exception_ptr, std::shared_ptr<Page>)> done) {
    auto browser = browser_.lock();
    if (!browser || closed_) {
        done(std::make_exception_ptr(Error("browserContext.newPage: " + std::string(kClosed))), nullptr);
        return;
    }
    std::weak_ptr<BrowserContext> weak = weak_from_this();
    std::weak_ptr<Browser> weak_browser = browser_;
    Value create = {{"url", "about:blank"}, {"browserContextId", id_}};
    browser->send("Target.createTarget", create, "", [weak, weak_browser, done](std::exception_ptr error, const Value& result) {
        auto self = weak.lock();
        auto browser = weak_browser.lock();
        if (error || !self || !browser) {
            done(error ? error : std::make_exception_ptr(Error(kClosed)), nullptr);
            return;
        }
        std::string target = result.value("targetId", "");
        Value attach = {{"targetId", target}, {"flatten", true}};
        // A flat attachment carries the page's messages over the same connection, told apart by
        // the session id that this reply returns.
        browser->send("Target.attachToTarget", attach, "",
                      [weak, weak_browser, target, done](std::exception_ptr error, const Value& result) {
                          auto self = weak.lock();
                          auto browser = weak_browser.lock();
                          if (error || !self || !browser) {
                              done(error ? error : std::make_exception_ptr(Error(kClosed)), nullptr);
                              return;
                          }
                          auto page = std::make_shared<Page>(weak_browser, weak, target, result.value("sessionId", ""));
                          // The session is registered and the page listed before set-up starts, so
                          // the browser knows the page by its session and closing the context
                          // reaches a page that is still being set up.
                          browser->register_session(page->session_id(), page);
                          self->pages_.push_back(page);
                          page->initialise(self->options_, [page, done](std::exception_ptr e) {
                              if (e) {
                                  // The caller never sees a page whose set-up failed, so it is
                                  // closed here and the result of that close is dropped.
                                  page->close_async([](std::exception_ptr) {});
                                  done(e, nullptr);
                              } else {
                                  done(nullptr, page);
                              }
                          });
                      });
    });
}

std::shared_ptr<Page> BrowserContext::new_page() {
    auto browser = browser_.lock();
    if (!browser) throw Error("browserContext.newPage: " + std::string(kClosed));
    return wait_for<std::shared_ptr<Page>>(*browser, [&](std::function<void(std::exception_ptr, std::shared_ptr<Page>)> done) {
        new_page_async(std::move(done));
    });
}

void BrowserContext::close_async(std::function<void(std::exception_ptr)> done) {
    auto browser = browser_.lock();
    if (closed_ || !browser || !browser->is_connected()) {
        mark_closed();
        done(nullptr);
        return;
    }
    // Set before anything is sent, so new_page_async() refuses from here on and a second close
    // takes the short way above.
    closed_ = true;
    // Walks a copy, because a page that closes at once calls forget_page() and would change the
    // list under the loop.
    auto pages = pages_;
    for (auto& page : pages) page->close_async([](std::exception_ptr) {});
    auto self = shared_from_this();
    Value params = {{"browserContextId", id_}};
    // The strong reference keeps the context alive until the reply, which marks it closed even
    // when the disposal failed.
    browser->send("Target.disposeBrowserContext", params, "", [self, done](std::exception_ptr error, const Value&) {
        self->mark_closed();
        done(error);
    });
}

void BrowserContext::close() {
    auto browser = browser_.lock();
    if (!browser) {
        mark_closed();
        return;
    }
    wait_for_done(*browser, [&](std::function<void(std::exception_ptr)> done) { close_async(std::move(done)); });
}

void BrowserContext::forget_page(const Page* page) {
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == page; }),
                 pages_.end());
}

void BrowserContext::mark_closed() {
    closed_ = true;
    // The list is emptied first: on_gone() calls forget_page(), which must not erase from the
    // vector being walked.
    auto pages = std::move(pages_);
    pages_.clear();
    for (auto& page : pages) page->on_gone(kClosed);
    if (auto browser = browser_.lock()) browser->forget_context(this);
}

}  // namespace zanth_tessel::net::browser
