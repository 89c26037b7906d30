#include "net/crawl/crawl_spider.hpp"

#include <exception>
#include <unordered_set>
#include <vector>

namespace zanth_tessel::net::crawl {

Generator<Request> CrawlSpider::parse(Response& response) {
    auto steps = parse_with_rules(
        response, [this](Response& r) { return parse_start_url(r); }, true);
    for (auto& request : steps) co_yield std::move(request);
}

Generator<Request> CrawlSpider::parse_start_url(Response&) { co_return; }

Generator<Request> CrawlSpider::parse_with_rules(Response& response, Callback callback, bool follow) {
    // The links are read before the callback runs, so a callback may take the body (a page
    // reported whole is then held once, not copied); they still come after its own requests.
    // A page whose links cannot be read still reaches the callback; that failure comes after.
    std::vector<Request> followed;
    std::exception_ptr unreadable;
    try {
        if (follow)
            for (auto& request : requests_to_follow(response)) followed.push_back(std::move(request));
    } catch (const std::exception&) {
        unreadable = std::current_exception();
    }
    if (callback) {
        auto produced = callback(response);
        for (auto& request : produced) co_yield std::move(request);
    }
    for (auto& request : followed) co_yield std::move(request);
    if (unreadable) std::rethrow_exception(unreadable);
}

Generator<Request> CrawlSpider::requests_to_follow(Response& response) {
    if (response.kind() != ResponseKind::html) co_return;
    std::unordered_set<std::string> seen;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const Rule& rule = rules[index];
        for (auto& link : rule.link_extractor.extract_links(response)) {
            if (!seen.insert(link.url).second) continue;
            Request request(link.url);
            request.meta["rule"] = index;
            request.meta["link_text"] = link.text;
            request.errback = rule.errback;
            request.callback = [this, index](Response& r) {
                const Rule& own = rules[index];
                return parse_with_rules(r, own.callback, own.follows());
            };
            if (rule.process_request) request = rule.process_request(std::move(request), response);
            co_yield std::move(request);
        }
    }
}

}  // namespace zanth_tessel::net::crawl
