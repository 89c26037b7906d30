#pragma once
// The HTTP client options of the downloaders that behave as a requests session: requests' error
// kinds, user agent and redirect limit (30), HTTP/1.1, and no whole-request limit (the idle limit
// and the least rate bound a call). Cookies and the body bound are each downloader's own.
#include "net/http_client.hpp"

namespace zanth_tessel::downloader {

net::HttpClientOptions requests_client_options();

}  // namespace zanth_tessel::downloader
