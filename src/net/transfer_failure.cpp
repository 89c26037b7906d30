/*
 * Turns a transfer that failed into one thrown exception, in the httpx or the requests family.
 * throw_failure first reads what the callbacks recorded in the Transfer, because libcurl's code
 * for a callback that refused data does not say why. The first finding that holds names the error,
 * so the order of the tests is part of the behaviour. What is left goes to throw_requests or
 * throw_httpx, which look at the timeout flags and then at the code. No path returns, and the URLs
 * this code puts into messages have been through redact_url.
 */
#include "net/transfer_failure.hpp"

#include <cstdio>

#include "net/request_credentials.hpp"
#include "net/requests_errors.hpp"
#include "net/server_text.hpp"
#include "net/url.hpp"

namespace zanth_tessel::net::http {

namespace {

// Only throw_requests asks this, ahead of its own switch, so CURLE_SSL_CONNECT_ERROR becomes an
// SSLError there. throw_httpx files that same code under ConnectError and lets the other codes
// listed here fall to its default, TransportError.
bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return true;
        default:
            return false;
    }
}

// Where a refused redirect pointed: the Location of the last reply, resolved against its URL;
// "" when the last reply was no redirect.
std::string redirect_target(const Transfer& t) {
    // The status is read from the curl handle, so the handle must still be alive, with this
    // transfer's results in it, when the error is built.
    long status = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status >= 400) return "";
    std::string location;
    // The names can be compared as they are, since take_header_line stored them in lower case. If
    // the header is repeated, the last one counts.
    for (const auto& [name, value] : t.headers)
        if (name == "location") location = value;
    if (location.empty()) return "";
    char* effective = nullptr;
    curl_library().easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    try {
        return redact_url(urljoin(effective ? effective : t.url, location));
    } catch (const std::exception&) {
        return redact_url(location);
    }
}

// libcurl reports a redirect to a refused scheme and a reply that is not HTTP with one code.
bool not_http_reply(CURLcode code, const Transfer& t) {
    return code == CURLE_WEIRD_SERVER_REPLY || (code == CURLE_UNSUPPORTED_PROTOCOL && redirect_target(t).empty());
}

// With a least rate of 100 and a window of 30 this reads "the transfer fell below 100 bytes/s over
// 30 s".
std::string slow_text(const Transfer& t) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f bytes/s over %.0f s", t.limits.min_rate, t.limits.rate_window);
    return std::string("the transfer fell below ") + rate;
}

// `words`: what libcurl said of the failure, credentials removed.
[[noreturn]] void throw_httpx(CURLcode code, const Transfer& t, bool connected, const std::string& words) {
    std::string shown = redact_url(t.url);
    std::string message = words + " (" + shown + ")";
    // The flag is tested before the code: the code that ended a slow transfer does not tell that
    // the rate was the reason.
    if (t.too_slow) throw ReadTimeout("Read timed out: " + slow_text(t) + " (" + shown + ")");
    if (not_http_reply(code, t)) throw TransportError("The reply is not HTTP (" + shown + ")");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // The same code covers both waits; `connected` decides which of them ran out.
            if (connected) throw ReadTimeout("Read timed out: " + message);
            throw ConnectTimeout("Connect timed out: " + message);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
            throw ConnectError("Connection failed: " + message);
        case CURLE_BAD_CONTENT_ENCODING:
            throw TransportError("Failed to decode the response body: " + message);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The target is never empty here, because not_http_reply has already taken the case
            // without one.
            throw ValueError("Redirect to a URL that is not http or https refused: " + redirect_target(t) +
                             " (from " + shown + ")");
        default:
            throw TransportError("HTTP transfer failed: " + message);
    }
}

// The requests family tells failures apart by how far the transfer came. A stall while the body
// was being read is a BodyReadError, an earlier one a ReadTimeout, and only a timeout before the
// request was sent is a ConnectTimeout.
[[noreturn]] void throw_requests(CURLcode code, const Transfer& t, const std::string& words) {
    std::string shown = redact_url(t.url);
    std::string message = words + " (" + shown + ")";
    if (t.too_slow) {
        std::string text = "Read timed out: " + slow_text(t) + " (" + shown + ")";
        // idle_phase serves both the rate check and the idle check below: it holds the stage at
        // which the transfer was given up.
        if (t.idle_phase == Phase::reading_body) throw requests::BodyReadError(text);
        throw requests::ReadTimeout(text);
    }
    if (t.idle_expired) {
        if (t.idle_phase == Phase::reading_body)
            throw requests::BodyReadError("Read timed out while reading the body (" + shown + ")");
        throw requests::ReadTimeout("Read timed out (" + shown + ")");
    }
    // This has to stand before the switch, whose default would turn most TLS codes into a plain
    // ConnectionError.
    if (is_tls_failure(code)) throw requests::SSLError(message);
    if (not_http_reply(code, t)) throw requests::ConnectionError("Connection aborted: the reply is not HTTP (" + shown + ")");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // Without an idle flag the stage is worked out from what the callbacks saw. A reply
            // whose headers came but whose body never began still counts as a ReadTimeout.
            if (!t.request_sent) throw requests::ConnectTimeout("Connection timed out: " + message);
            if (!t.body_started) throw requests::ReadTimeout("Read timed out: " + message);
            throw requests::BodyReadError("Read timed out: " + message);
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            throw requests::ProxyError("Unable to connect to proxy: " + message);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            throw requests::ConnectionError("Failed to establish a new connection: " + message);
        case CURLE_PARTIAL_FILE:
            throw requests::ChunkedEncodingError("Connection broken: the body ended early (" + shown + ")");
        case CURLE_BAD_CONTENT_ENCODING:
            throw requests::ContentDecodingError("Failed to decode the response body: " + message);
        case CURLE_TOO_MANY_REDIRECTS:
            throw requests::TooManyRedirects("Exceeded " + std::to_string(t.max_redirects) + " redirects.");
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The redirect's target is what has no adapter, not the URL asked for.
            throw requests::InvalidSchema("No connection adapters were found for '" + redirect_target(t) + "'");
        case CURLE_URL_MALFORMAT:
            throw requests::InvalidURL("Invalid URL '" + shown + "'");
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
            if (t.body_started) {
                // A chunked body cut in the middle reads as a broken encoding, as requests says.
                throw requests::ChunkedEncodingError("Connection broken: " + message);
            }
            throw requests::ConnectionError("Connection aborted: " + message);
        default:
            throw requests::ConnectionError(message);
    }
}

}  // namespace

// transfer.failure and transfer.final_not_modified are not looked at here, so a caller has to deal
// with both before it calls this.
[[noreturn]] void throw_failure(CURLcode code, const Transfer& transfer, const HttpRequest& request, bool requests_family,
                                bool connected) {
    // Tested before the code, since take_body_block ended this transfer itself by returning 0.
    if (transfer.informational_final) {
        std::string text = "unexpected " + transfer.head.status_text() + " from " + redact_url(request.url);
        if (requests_family) throw requests::RequestException(text);
        throw TransportError(text);
    }
    // CURLE_OK stands for the cut that finish_sink reports by returning true. Calling this after a
    // transfer that went well would therefore report a decoding error that never happened.
    if (code == CURLE_OK) {
        std::string text = "Failed to decode the response body: the " + printable(transfer.coding()) + " stream ended early (" +
                           redact_url(request.url) + ")";
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    // Both families share this one kind, so requests_family is not asked.
    if (transfer.cancelled) throw CancelledError("Request cancelled: " + redact_url(request.url));
    // The framing keeps its own record of what was wrong with the chunks. It is read before the
    // codings, because the decoder works on what the framing lets through.
    const ChunkFraming& framing = transfer.reply_body.framing();
    ChunkFraming::Fault fault = framing.fault();
    // libcurl keeps each trailer line too, and fails one past its buffer as out of memory.
    if (fault == ChunkFraming::Fault::none && code == CURLE_OUT_OF_MEMORY && framing.in_trailers())
        fault = ChunkFraming::Fault::trailer_too_long;
    if (fault != ChunkFraming::Fault::none) {
        std::string text = "Invalid chunked body: " + ChunkFraming::fault_text(fault) + " from " + redact_url(request.url);
        // The same framing comes on every try: a trailer fault is a header fault, not retried.
        if (requests_family && ChunkFraming::trailer_fault(fault)) throw requests::InvalidHeader(text);
        if (requests_family) throw requests::ChunkedEncodingError(text);
        throw TransportError(text);
    }
    // The codings are quoted as the server listed them, hence printable around them here and in
    // the messages like this one.
    if (transfer.reply_body.bad_coding()) {
        std::string text = "Failed to decode the response body: it is not valid " + printable(transfer.coding()) + " (" +
                           redact_url(request.url) + ")";
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    if (transfer.reply_body.too_many_codings()) {
        std::string text = "Failed to decode the response body: more than " + std::to_string(ContentDecoder::kMaxCodings) +
                           " content codings (" + printable(transfer.coding()) + ") from " + redact_url(request.url);
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    // When refold() refuses a value, take_header_line returns 0 and libcurl reports just a write
    // error. The name kept by the reply's head is what tells the cause.
    if (const std::string& name = transfer.head.folded_framing(); !name.empty()) {
        std::string text = "Invalid " + name + " header: folded over several lines, from " + redact_url(request.url);
        if (requests_family) throw requests::InvalidHeader(text);
        throw TransportError(text);
    }
    if (transfer.head.awaiting_first_header() &&
        (code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_WEIRD_SERVER_REPLY)) {
        // The server's own fault, the same on every try: not a transient one to retry.
        std::string text = "Invalid header: a folded line right after the status line, from " + redact_url(request.url);
        if (requests_family) throw requests::InvalidHeader(text);
        throw TransportError(text);
    }
    // Recorded when note() refused the second length. Both values are the server's text, so both
    // are escaped before they are quoted.
    if (const ReplyHead& head = transfer.head; !head.conflicting_length().empty()) {
        std::string text = "Content-Length contained multiple unmatching values (" + printable(head.content_length()) + ", " +
                           printable(head.conflicting_length()) + ") from " + redact_url(request.url);
        if (requests_family) throw requests::InvalidHeader(text);
        throw TransportError(text);
    }
    // An out-of-memory code met inside the trailers was already turned into a chunking fault
    // above, so here it concerns the header lines.
    if (transfer.headers_too_large || code == CURLE_OUT_OF_MEMORY) {
        // libcurl's own caps on header lines report themselves as out of memory.
        std::string text = "Reply headers too large: " +
                           (transfer.headers_too_large
                                ? "more than " + std::to_string(transfer.max_header_bytes) + " bytes of headers and trailers"
                                : std::string("a header line past libcurl's limit")) +
                           " from " + redact_url(request.url);
        if (requests_family) throw requests::ConnectionError("Connection aborted: " + text);
        throw TransportError(text);
    }
    if (transfer.redirect_too_large) {
        std::string text = "Redirect body larger than " + std::to_string(ReplyHead::kMaxRedirectBody) + " bytes from " +
                           redact_url(request.url);
        if (requests_family) throw requests::RequestException(text);
        throw TransportError(text);
    }
    // take_body counts decoded bytes and stops once the count is past the limit: with a limit of
    // 10, a body of 10 bytes is accepted and one of 11 ends here.
    if (transfer.too_large) {
        std::size_t limit = transfer.max_body;
        std::string text = "Reply body larger than " + std::to_string(limit) + " bytes from " + redact_url(request.url);
        if (requests_family) throw requests::RequestException(text);
        throw TransportError(text);
    }
    // Without a redirect target this falls through: throw_requests then blames the URL asked for
    // with InvalidURL, and throw_httpx reports a general TransportError.
    if (code == CURLE_URL_MALFORMAT) {
        // Past the first request only a redirect's target can be malformed: name it, not the URL
        // that was asked for.
        if (std::string target = redirect_target(transfer); !target.empty()) {
            std::string text = "Invalid URL in the Location header: '" + printable(target) + "' (from " +
                               redact_url(request.url) + ")";
            if (requests_family) throw requests::InvalidURL(text);
            throw TransportError(text);
        }
    }
    // libcurl's own account (its error buffer) names the reason; its code's text is the fallback.
    std::string words = transfer.error[0] ? printable(scrub(transfer.error, credentials_of(request)))
                                          : std::string(curl_library().easy_strerror(code));
    // throw_requests does not return, so the line after it runs for the httpx family only.
    if (requests_family) throw_requests(code, transfer, words);
    throw_httpx(code, transfer, connected, words);
}

}  // namespace zanth_tessel::net::http
