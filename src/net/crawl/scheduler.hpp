#pragma once
// The crawl's scheduler: every request is escaped, then dropped unless its scheme is http or
// https, its host is one of the spider's allowed domains (or below one) and it was not seen
// before (both skipped for dont_filter); a request a callback produced also carries its depth
// and is dropped past DEPTH_LIMIT. What passes waits by priority, highest first, in arrival
// order within a priority.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/crawl/request.hpp"
#include "support/logger.hpp"
#include "support/regex.hpp"

namespace zanth_tessel::net::crawl {

class Scheduler {
public:
    // `depth_limit` 0: no limit. No allowed domains: every host is on site.
    Scheduler(const std::vector<std::string>& allowed_domains, int depth_limit, logging::Logger& log);

    // A start request (depth 0 unless it has one); false when it was dropped.
    bool add_start(Request request);
    // A request a callback produced from a response of depth `parent_depth`.
    bool add_child(Request request, long long parent_depth);
    // A request of the crawl itself (a redirect, a retry): the filters only.
    bool add(Request request);

    std::optional<Request> next();
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Drops what waits; what was seen stays seen.
    void clear();

private:
    std::optional<Regex> offsite_;
    int depth_limit_;
    logging::Logger& log_;
    std::map<int, std::deque<Request>, std::greater<int>> queued_;
    std::size_t count_ = 0;
    std::unordered_set<std::string> seen_;
};

}  // namespace zanth_tessel::net::crawl
