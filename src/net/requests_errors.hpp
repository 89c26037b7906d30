#pragma once
// The failure kinds of a requests-style session, with their is-a relations. Each kind has one C++
// base, so that `catch (const RequestException&)` and `catch (const OSError&)` work; the kinds
// that have a second base (ConnectTimeout is also a Timeout; MissingSchema, InvalidSchema and
// InvalidURL and InvalidHeader are also ValueErrors) answer that relation through is_instance().
#include <string>
#include <typeinfo>

#include "net/http_client.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::net::requests {

ZT_DEFINE_ERROR(RequestException, OSError)
ZT_DEFINE_ERROR(ConnectionError, RequestException)
ZT_DEFINE_ERROR(ProxyError, ConnectionError)
ZT_DEFINE_ERROR(SSLError, ConnectionError)
ZT_DEFINE_ERROR(ConnectTimeout, ConnectionError)  // also a Timeout
ZT_DEFINE_ERROR(Timeout, RequestException)
ZT_DEFINE_ERROR(ReadTimeout, Timeout)
ZT_DEFINE_ERROR(ChunkedEncodingError, RequestException)
ZT_DEFINE_ERROR(ContentDecodingError, RequestException)
ZT_DEFINE_ERROR(TooManyRedirects, RequestException)
ZT_DEFINE_ERROR(RetryError, RequestException)
ZT_DEFINE_ERROR(MissingSchema, RequestException)  // also a ValueError
ZT_DEFINE_ERROR(InvalidSchema, RequestException)  // also a ValueError
ZT_DEFINE_ERROR(InvalidURL, RequestException)     // also a ValueError
ZT_DEFINE_ERROR(InvalidHeader, RequestException)  // also a ValueError

// A connection that broke or went silent while the body was read: a ConnectionError to every
// caller, but one that a retry policy never repeats (urllib3 has handed the reply over by then).
class BodyReadError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
    const char* kind() const noexcept override { return "ConnectionError"; }
};

// A reply with an error status, from raise_for_status(). It holds the whole response head.
class HTTPError : public RequestException {
public:
    HTTPError(std::string message, HttpResponse response)
        : RequestException(std::move(message)), response_(std::move(response)) {}
    const char* kind() const noexcept override { return "HTTPError"; }
    const HttpResponse& response() const noexcept { return response_; }
    long status() const noexcept { return response_.status; }

private:
    HttpResponse response_;
};

}  // namespace zanth_tessel::net::requests

namespace zanth_tessel::net::urllib3 {
// A connection that broke while a reply was read (urllib3's own kind, not a RequestException).
ZT_DEFINE_ERROR(ProtocolError, Exception)
}  // namespace zanth_tessel::net::urllib3

namespace zanth_tessel::net::requests {

// Python's isinstance(error, K) for K one of the kinds above, ValueError, OSError or Exception:
// the C++ base chain plus the second bases named above.
template <class K>
bool is_instance(const std::exception& error) {
    if (dynamic_cast<const K*>(&error)) return true;
    if constexpr (std::is_same_v<K, Timeout>) return dynamic_cast<const ConnectTimeout*>(&error) != nullptr;
    if constexpr (std::is_same_v<K, ValueError>)
        return dynamic_cast<const MissingSchema*>(&error) || dynamic_cast<const InvalidSchema*>(&error) ||
               dynamic_cast<const InvalidURL*>(&error) || dynamic_cast<const InvalidHeader*>(&error);
    return false;
}

// Throws HTTPError for a status from 400 to 599, in requests' form:
// "404 Client Error: Not Found for url: <redacted URL>".
void raise_for_status(const HttpResponse& response);

}  // namespace zanth_tessel::net::requests
