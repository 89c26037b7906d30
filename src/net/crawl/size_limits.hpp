#pragma once
// The byte bounds of one response: DOWNLOAD_MAXSIZE cancels a download past it (announced or
// received), DOWNLOAD_WARNSIZE logs a warning once it is passed, DOWNLOAD_HEADER_MAXSIZE bounds a
// reply's head and trailers, HTML_PARSE_MAXSIZE the markup its links are read from. 0: no bound.
#include <cstddef>
#include <string>

#include "net/crawl/request.hpp"
#include "net/crawl/response.hpp"
#include "net/crawl/settings.hpp"
#include "support/logger.hpp"

namespace zanth_tessel::net::crawl {

class SizeLimits {
public:
    SizeLimits(const Settings& settings, logging::Logger& log);

    // False (and logged) when the announced length (-1: none) is past the max size.
    bool accept_expected(long long expected, const Request& request) const;
    // False (and logged) when `received` bytes in all are past the max size; warns once they
    // pass the warn size, `before` being the count until now.
    bool accept_received(std::size_t before, std::size_t received, const Request& request) const;
    bool headers_fit(std::size_t header_bytes) const;
    // How many bytes a body announced at `expected` (-1: unknown) reserves before it arrives: all
    // of it within DOWNLOAD_MAXSIZE (1 GiB when that is off), so a large page is not copied as it
    // grows; memory is only taken as bytes are written.
    std::size_t reservation(long long expected) const;
    // The failure message for a head past DOWNLOAD_HEADER_MAXSIZE (`ours`), or past a line
    // length libcurl refuses.
    std::string headers_message(bool ours) const;
    // Bounds the markup a response's links are read from, with a warning when it cuts an HTML
    // page.
    void limit_markup(Response& response) const;

private:
    logging::Logger& log_;
    long long max_, warn_, header_max_, markup_max_;
};

}  // namespace zanth_tessel::net::crawl
