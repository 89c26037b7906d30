/*
 * Applies the configured byte bounds at successive stages of a download: the announced length, the
 * running total, the headers, then the markup to parse. It keeps no count between calls, so
 * callers pass the totals in. A refusal is only logged and returned as false; stopping the
 * transfer is left to the caller.
 */
#include "net/crawl/size_limits.hpp"

#include <algorithm>

#include "net/crawl/request_text.hpp"
#include "net/url.hpp"

namespace zanth_tessel::net::crawl {

// The bounds are copied, so later changes to the settings have no effect here; the logger is kept
// by reference and must outlive this object.
SizeLimits::SizeLimits(const Settings& settings, logging::Logger& log)
    : log_(log),
      max_(settings.get_int("DOWNLOAD_MAXSIZE", 0)),
      warn_(settings.get_int("DOWNLOAD_WARNSIZE", 0)),
      header_max_(settings.get_int("DOWNLOAD_HEADER_MAXSIZE", 0)),
      markup_max_(settings.get_int("HTML_PARSE_MAXSIZE", 0)) {}

// A length equal to a bound passes, and -1 passes both tests. A refused download logs the error
// alone, without the warning.
bool SizeLimits::accept_expected(long long expected, const Request& request) const {
    if (max_ > 0 && expected > max_) {
        log_.error("Cancelling download of %s: expected response size (%lld) larger than download max size (%lld).",
                   redact_url(request.url), expected, max_);
        return false;
    }
    if (warn_ > 0 && expected > warn_)
        log_.warning("Expected response size (%lld) larger than download warn size (%lld) in request %s.", expected, warn_,
                     describe(request));
    return true;
}

bool SizeLimits::accept_received(std::size_t before, std::size_t received, const Request& request) const {
    if (max_ > 0 && static_cast<long long>(received) > max_) {
        log_.error("Received (%zu) bytes larger than download max size (%lld) in request %s.", received, max_,
                   describe(request));
        return false;
    }
    // Warns only on the call that crosses the bound: at 1000, going from 900 to 1100 warns, and
    // from 1100 to 1300 does not.
    if (warn_ > 0 && static_cast<long long>(before) <= warn_ && static_cast<long long>(received) > warn_)
        log_.warning("Received (%zu) bytes larger than download warn size (%lld) in request %s.", received, warn_,
                     describe(request));
    return true;
}

std::size_t SizeLimits::reservation(long long expected) const {
    constexpr long long kUnbounded = 1LL << 30;
    // Keeps -1 from becoming a huge size in the cast below.
    if (expected <= 0) return 0;
    return static_cast<std::size_t>(std::min(expected, max_ > 0 ? max_ : kUnbounded));
}

// A total equal to the bound still fits.
bool SizeLimits::headers_fit(std::size_t header_bytes) const {
    return header_max_ <= 0 || static_cast<long long>(header_bytes) <= header_max_;
}

std::string SizeLimits::headers_message(bool ours) const {
    if (!ours) return "Response headers too large: a header line past libcurl's limit";
    return "Response headers too large: more than " + std::to_string(header_max_) +
           " bytes of headers and trailers (DOWNLOAD_HEADER_MAXSIZE)";
}

void SizeLimits::limit_markup(Response& response) const {
    if (markup_max_ <= 0) return;
    response.set_markup_limit(static_cast<std::size_t>(markup_max_));
    // Asked once the limit is set, so the answer reflects it. Other kinds of response are limited
    // too, but without a warning.
    if (response.markup_cut() && response.kind() == ResponseKind::html)
        log_.warning("Links of %s are read from its first %lld bytes of %zu (HTML_PARSE_MAXSIZE)", redact_url(response.url()),
                     markup_max_, response.body().size());
}

}  // namespace zanth_tessel::net::crawl
