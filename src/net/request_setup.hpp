#pragma once
// What a request is checked against before a handle is taken (its URL, its certificates) and the
// easy handle's options that carry it out.
#include <string>

#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/transfer.hpp"

namespace zanth_tessel::net::http {

// Appends a line to a header list; throws when libcurl has no memory for it.
void append(CurlSlist& list, const std::string& line);

// Where a request goes and the certificates it trusts, checked before a handle is taken.
struct Target {
    std::string url;
    std::string ca;  // a bundle or a folder; "" for the system store
    bool ca_folder = false;
};

// Checks the request's URL (as requests or httpx would) and its CA path; throws CancelledError
// for a request already stopped.
Target resolve(const HttpRequest& request, const HttpClientOptions& options);

// The easy handle's options for one request: http and https only, verified TLS, the time-outs
// and keep-alive, proxy, codings, method and body, and the callbacks into `transfer`. The
// header list goes into `headers`, which must outlive the transfer.
void configure(CURL* curl, const HttpRequest& request, const HttpClientOptions& options, const Target& target,
               Transfer& transfer, CurlSlist& headers);

}  // namespace zanth_tessel::net::http
