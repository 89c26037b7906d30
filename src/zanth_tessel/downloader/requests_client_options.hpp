#pragma once
// What the downloaders that behave as a requests session share.
#include <vector>

#include "net/http_client.hpp"
#include "platform/zanth_core/retry_config.hpp"

namespace zanth_tessel::downloader {

// The client options: requests' error kinds, user agent and redirect limit (30), HTTP/1.1, and no
// whole-request limit (the idle limit and the least rate bound a call). Cookies and the body
// bound are each downloader's own.
net::HttpClientOptions requests_client_options();
// The network failures such a downloader retries: ChunkedEncodingError, ConnectionError and
// urllib3's ProtocolError.
std::vector<zanth_core::ExceptionKind> requests_network_kinds();

}  // namespace zanth_tessel::downloader
