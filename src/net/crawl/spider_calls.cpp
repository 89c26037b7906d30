/*
 * Drives the spider's generators and callbacks and moves the requests they yield into the
 * scheduler. After open(), the engaged start_requests_ marks the start phase; pull_start() clears
 * it at the end or on an error. deliver() and fail() work independently of that phase.
 */
#include "net/crawl/spider_calls.hpp"

#include <exception>

#include "net/crawl/request_text.hpp"

namespace zanth_tessel::net::crawl {

bool SpiderCalls::pull_start() {
    if (!start_requests_) return false;
    try {
        auto next = start_requests_->next();
        if (!next) {
            start_requests_.reset();
            return false;
        }
        // Only one request is taken per call, so a long or endless start sequence is never held in
        // memory whole.
        scheduler_.add_start(std::move(*next));
    } catch (const std::exception& e) {
        log_.error("Error while obtaining start requests: %s", e.what());
        // A generator that threw cannot resume, so the start requests it had not yet yielded are
        // dropped.
        start_requests_.reset();
        return false;
    }
    return true;
}

void SpiderCalls::deliver(Response& response) {
    const Request& request = response.request();
    try {
        // Children scheduled before an exception stay scheduled. The parent's depth counts as 0
        // when its meta has none.
        Generator<Request> produced = request.callback ? request.callback(response) : spider_.parse(response);
        while (auto next = produced.next()) scheduler_.add_child(std::move(*next), response.meta().value("depth", 0LL));
    } catch (const std::exception& e) {
        log_.error("Spider error processing %s (referer: None): %s", describe(request), e.what());
    }
}

void SpiderCalls::fail(const Request& request, const std::string& kind, const std::string& message,
                       std::shared_ptr<const Response> response, Failed how) {
    // A failed download without an errback logs this error and the warning below; with one, only
    // the warning.
    if (!request.errback && how == Failed::download) log_.error("Error downloading %s: %s", describe(request), message);
    // The one line per lost page a host counts, beside any the framework logs for its cause.
    if (how != Failed::filtered) log_.warning("Failed page %s: %s: %s", describe(request), kind, message);
    if (!request.errback) return;
    Failure failure{request, kind, message, std::move(response)};
    try {
        Task task = request.errback(failure);
        task.run();
    } catch (const std::exception& e) {
        log_.error("Spider error processing %s: %s", describe(request), e.what());
    }
}

}  // namespace zanth_tessel::net::crawl
