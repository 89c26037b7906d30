#pragma once
// Failures of the HTTP client. Callers decide on retries by kind: a connection that could not be
// made (ConnectError), a time-out while connecting (ConnectTimeout) or later (ReadTimeout), and a
// reply with an error status (HTTPStatusError, carrying the status and the reply body).
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::net {

using BuiltinConnectionError = zanth_tessel::ConnectionError;
using BuiltinTimeoutError = zanth_tessel::TimeoutError;

// Any failure to exchange a request and a reply.
ZT_DEFINE_ERROR(TransportError, BuiltinConnectionError)
ZT_DEFINE_ERROR(ConnectError, TransportError)
// Any time-out; connect and read time-outs derive from it.
ZT_DEFINE_ERROR(TimeoutException, BuiltinTimeoutError)
ZT_DEFINE_ERROR(ConnectTimeout, TimeoutException)
ZT_DEFINE_ERROR(ReadTimeout, TimeoutException)

class HTTPStatusError : public zanth_tessel::Exception {
public:
    HTTPStatusError(std::string message, long status, std::string body)
        : Exception(std::move(message)), status_(status), body_(std::move(body)) {}
    const char* kind() const noexcept override { return "HTTPStatusError"; }
    long status() const noexcept { return status_; }
    const std::string& body() const noexcept { return body_; }

private:
    long status_;
    std::string body_;
};

}  // namespace zanth_tessel::net
