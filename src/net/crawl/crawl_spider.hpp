#pragma once
// CrawlSpider: a spider whose default callback applies its rules to HTML responses. A rule's
// links become requests with the rule's callback and errback, passed through its
// process_request; a rule with a callback does not follow the pages its own requests fetch
// unless `follow` says so.
#include <functional>
#include <optional>
#include <vector>

#include "net/crawl/link_extractor.hpp"
#include "net/crawl/spider.hpp"

namespace zanth_tessel::net::crawl {

struct Rule {
    LinkExtractor link_extractor;
    Callback callback;  // empty: the rule only follows
    Errback errback;
    std::optional<bool> follow;
    std::function<Request(Request, const Response&)> process_request;

    bool follows() const { return follow.value_or(!callback); }
};

class CrawlSpider : public Spider {
public:
    using Spider::Spider;

    std::vector<Rule> rules;

    // The start pages: parse_start_url's requests, then the rules' links.
    Generator<Request> parse(Response& response) override;
    // Nothing by default.
    virtual Generator<Request> parse_start_url(Response& response);

protected:
    Generator<Request> parse_with_rules(Response& response, Callback callback, bool follow);
    Generator<Request> requests_to_follow(Response& response);
};

}  // namespace zanth_tessel::net::crawl
