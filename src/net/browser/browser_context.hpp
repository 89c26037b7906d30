#pragma once
// BrowserContext: an isolated profile inside one Browser (its own cookies and cache), with the
// user agent and viewport that every page of it gets. Downloads are denied. Pages stay open
// until closed (kept pages), so pages() is what holds a slot.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/browser/browser.hpp"

namespace zanth_tessel::net::browser {

class BrowserContext : public std::enable_shared_from_this<BrowserContext> {
public:
    BrowserContext(std::weak_ptr<Browser> browser, std::string id, ContextOptions options);

    const std::string& id() const { return id_; }
    const ContextOptions& options() const { return options_; }
    // The pages opened here and not closed yet.
    const std::vector<std::shared_ptr<Page>>& pages() const { return pages_; }
    bool is_closed() const { return closed_; }

    std::shared_ptr<Page> new_page();
    void new_page_async(std::function<void(std::exception_ptr, std::shared_ptr<Page>)> done);
    // Closes every page and disposes the context.
    void close();
    void close_async(std::function<void(std::exception_ptr)> done);

    // Used by Page and Browser.
    void forget_page(const Page* page);
    void mark_closed();

private:
    std::weak_ptr<Browser> browser_;
    std::string id_;
    ContextOptions options_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Page>> pages_;
};

}  // namespace zanth_tessel::net::browser
