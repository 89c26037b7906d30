#pragma once
// The options every crawl transfer's easy handle gets: http and https only, no redirect followed
// by libcurl (the crawl follows them itself), compressed bodies, verified TLS, the crawl's one
// cookie jar, its time-outs, and the request's method, body, credentials and headers (the
// crawl's User-Agent, Accept and Accept-Language unless the request sets its own).
#include <memory>
#include <string>
#include <utility>

#include "net/crawl/download_handlers.hpp"
#include "net/curl_handles.hpp"

namespace zanth_tessel::net::crawl {

using CurlHeaderList = CurlSlist;

struct TransferOptions {
    CURLSH* cookies = nullptr;
    double timeout = 0;      // seconds, 0: none
    double dns_timeout = 0;  // seconds, 0: none
    std::string user_agent;

    // Sets `easy` up for `setup`; the header list it passes to libcurl is kept in `headers`,
    // which must live as long as the transfer.
    void apply(CURL* easy, const DownloadHandler::Setup& setup, CurlHeaderList& headers) const;
    // The failure kind the framework reports for a transport error of such a transfer, and its
    // message (`detail`: libcurl's error buffer, may be empty).
    std::pair<std::string, std::string> failure(CURLcode code, const char* detail) const;
};

}  // namespace zanth_tessel::net::crawl
