#pragma once
// The error a failed transfer is reported with, in the family of exception kinds the client
// speaks (httpx's or requests'), its message free of the request's credentials.
#include "net/http_client.hpp"
#include "net/transfer.hpp"

namespace zanth_tessel::net::http {

// The error of a transfer that failed (`code`) or whose coded body was cut (CURLE_OK), in the
// family the client reports. `connected`: the request went out.
[[noreturn]] void throw_failure(CURLcode code, const Transfer& transfer, const HttpRequest& request, bool requests_family,
                                bool connected);

}  // namespace zanth_tessel::net::http
