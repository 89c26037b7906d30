#pragma once
// The bounds a caller may set on a crawl: CLOSESPIDER_PAGECOUNT responses, CLOSESPIDER_TIMEOUT
// seconds (0: none, the default). A bound that closes a crawl logs a warning naming it and the
// count of responses, and gives the finish reason.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "net/crawl/settings.hpp"
#include "net/crawl/spider.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::net::crawl {

class CloseBounds {
public:
    using Clock = std::chrono::steady_clock;

    CloseBounds(const Settings& settings, logging::Logger& log);

    // Starts the time bound; the spider learns its deadline.
    void open(Spider& spider);
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // Whether the response counted as `responses` is the last one the page bound lets in.
    bool last_page(std::size_t responses) const;
    bool time_is_up() const { return deadline_ && Clock::now() >= *deadline_; }
    std::string page_bound_reached(std::size_t responses) const;
    std::string time_bound_reached(std::size_t responses) const;

private:
    logging::Logger& log_;
    long long pages_;
    double seconds_;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace zanth_tessel::net::crawl
