/*
 * Turns two settings into the limits that end a crawl: the page limit is tested against a count
 * the caller passes in, the time limit against a deadline that exists only once open has run.
 */
#include "net/crawl/close_bounds.hpp"

namespace zanth_tessel::net::crawl {

CloseBounds::CloseBounds(const Settings& settings, logging::Logger& log)
    : log_(log),
      pages_(settings.get_int("CLOSESPIDER_PAGECOUNT", 0)),
      seconds_(settings.get_double("CLOSESPIDER_TIMEOUT", 0)) {}

void CloseBounds::open(Spider& spider) {
    if (seconds_ <= 0) return;
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
    spider.set_close_deadline(*deadline_);
}

bool CloseBounds::last_page(std::size_t responses) const {
    // With a bound of 10, a count of 9 gives false while 10 and above give true; a bound of zero
    // or less switches the test off.
    return pages_ > 0 && static_cast<long long>(responses) >= pages_;
}

std::string CloseBounds::page_bound_reached(std::size_t responses) const {
    log_.warning("The crawl stops at its page bound: CLOSESPIDER_PAGECOUNT %lld reached after %zu responses", pages_,
                 responses);
    return "closespider_pagecount";
}

std::string CloseBounds::time_bound_reached(std::size_t responses) const {
    log_.warning("The crawl stops at its time bound: CLOSESPIDER_TIMEOUT %g s reached after %zu responses", seconds_,
                 responses);
    return "closespider_timeout";
}

}  // namespace zanth_tessel::net::crawl
