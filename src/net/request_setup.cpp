#include "net/request_setup.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "net/url_quote.hpp"
#include "support/cancellation.hpp"

namespace zanth_tessel::net::http {

namespace {

// requests refuses a URL without a scheme, or with one it has no adapter for, before sending.
void check_requests_url(const std::string& url) {
    if (url.find('\0') != std::string::npos) throw ValueError("URL holds a NUL character");
    std::string scheme = url_scheme(url);
    if (scheme.empty())
        throw requests::MissingSchema("Invalid URL '" + redact_url(url) +
                                      "': No scheme supplied. Perhaps you meant https://" + redact_url(url) + "?");
    if (scheme != "http" && scheme != "https")
        throw requests::InvalidSchema("No connection adapters were found for '" + redact_url(url) + "'");
    auto rest = std::string_view(url).substr(url.find("://") + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        throw requests::InvalidURL("Invalid URL '" + redact_url(url) + "': No host supplied");
}

std::string pick_proxy(const Headers& proxies, const std::string& url) {
    std::string scheme = url_scheme(url);
    for (const auto& [key, value] : proxies)
        if (key == scheme) return value;
    for (const auto& [key, value] : proxies)
        if (key == "all") return value;
    return "";
}

}  // namespace

void append(CurlSlist& list, const std::string& line) {
    curl_slist* next = curl_library().slist_append(list.get(), line.c_str());
    if (!next) throw RuntimeError("curl_slist_append failed");
    (void)list.release();
    list.reset(next);
}

Target resolve(const HttpRequest& request, const HttpClientOptions& options) {
    bool requests_family = options.errors == ErrorFamily::requests;
    Target target;
    // requests sends a URL with a space, a non-ASCII host or an "@" in its user info quoted.
    target.url = requests_family ? requests_url(request.url) : request.url;
    if (requests_family) check_requests_url(target.url);
    else require_http_url(target.url);
    if (request.stop.stop_requested() || zanth_tessel::current_stop_token().stop_requested())
        throw CancelledError("Request cancelled: " + redact_url(request.url));
    target.ca = request.ca_file.empty() ? options.ca_file : request.ca_file;
    if (!target.ca.empty()) {
        struct stat info {};
        if (target.ca.find('\0') != std::string::npos || ::stat(target.ca.c_str(), &info) != 0)
            throw OSError("Could not find a suitable TLS CA certificate bundle, invalid path: " + target.ca);
        target.ca_folder = S_ISDIR(info.st_mode);
    }
    return target;
}

void configure(CURL* curl, const HttpRequest& request, const HttpClientOptions& options, const Target& target,
               Transfer& transfer, CurlSlist& headers) {
    const CurlLibrary& lib = curl_library();
    for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
    // libcurl would otherwise send "Expect: 100-continue" and wait for large bodies.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") append(headers, "Expect:");
    lib.easy_setopt(curl, CURLOPT_URL, target.url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!target.ca.empty()) {
        // Only the named certificates are trusted, not the system store beside them.
        lib.easy_setopt(curl, target.ca_folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, target.ca.c_str());
        lib.easy_setopt(curl, target.ca_folder ? CURLOPT_CAINFO : CURLOPT_CAPATH, nullptr);
    }
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, transfer.max_redirects);
    if (options.http11) lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const TransferLimits& limit = transfer.limits;
    if (limit.timeout) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(*limit.timeout * 1000)));
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(limit.connect_timeout * 1000)));
    // Without a limit of ours a vanished peer is still noticed through TCP keep-alive.
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 10L);

    std::string proxy = pick_proxy(request.proxies, request.url);
    if (!proxy.empty()) lib.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());

    lib.easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    // Only the codings ContentDecoder undoes are asked for; libcurl sends the header and leaves the
    // body as it came.
    lib.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.accept_encoding ? request.accept_encoding->c_str() : "gzip, deflate");
    lib.easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (request.sink)
        lib.easy_setopt(curl, CURLOPT_BUFFERSIZE,
                         static_cast<long>(std::clamp<std::size_t>(request.sink->buffer_size, 16384, 512 * 1024)));
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // A chunked body reaches on_body framed, so that its chunk lines are bounded as they come.
    lib.easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    // A proxy tunnel's own reply is not the server's: only the server's heads reach on_header.
    lib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
    if (request.method == "GET") {
        lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
}

}  // namespace zanth_tessel::net::http
