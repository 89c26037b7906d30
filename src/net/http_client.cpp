#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "net/url.hpp"

namespace zanth_tessel::net {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() {
    static CurlGlobal once;  // libcurl's own process-wide set-up, done once before any handle
    (void)once;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct Transfer {
    std::string body;
    Headers headers;
    std::size_t max_body = 0;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (transfer->body.size() + n > transfer->max_body) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, n);
    return n;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->headers.clear();  // a new reply (after a redirect or 100-continue)
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        transfer->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
    }
    return n;
}

[[noreturn]] void throw_transport(CURLcode code, const std::string& url, bool connected) {
    std::string message = std::string(curl_easy_strerror(code)) + " (" + redact_url(url) + ")";
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            if (connected) throw ReadTimeout("Read timed out: " + message);
            throw ConnectTimeout("Connect timed out: " + message);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
            throw ConnectError("Connection failed: " + message);
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw ValueError("Only http and https URLs are allowed: " + redact_url(url));
        default:
            throw TransportError("HTTP transfer failed: " + message);
    }
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    Handle() : curl(curl_easy_init()) {
        if (!curl) throw RuntimeError("curl_easy_init failed");
    }
    ~Handle() { curl_easy_cleanup(curl); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    ensure_curl_global();
}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    return std::make_unique<Handle>();
}

void HttpClient::release(std::unique_ptr<Handle> handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
}

HttpResponse HttpClient::request(const HttpRequest& request) {
    require_http_url(request.url);
    auto handle = acquire();
    CURL* curl = handle->curl;
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.max_body = options_.max_body_bytes;
    Slist headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw RuntimeError("curl_slist_append failed");
        headers.release();
        headers.reset(next);
    }
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        // libcurl would otherwise send "Expect: 100-continue" and wait for large bodies.
        curl_slist* next = curl_slist_append(headers.get(), "Expect:");
        if (next) {
            headers.release();
            headers.reset(next);
        }
    }

    double timeout = request.timeout.value_or(options_.timeout);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(timeout, options_.connect_timeout) * 1000));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        if (transfer.too_large)
            throw TransportError("Reply body larger than " + std::to_string(options_.max_body_bytes) +
                                 " bytes from " + redact_url(request.url));
        // A request that went out (on a new or a reused connection) timed out reading.
        long request_size = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        bool connected = request_size > 0;
        release(std::move(handle));
        throw_transport(code, request.url, connected);
    }

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = redact_url(effective ? effective : request.url);
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    release(std::move(handle));
    return response;
}

HttpResponse HttpClient::get(const std::string& url, Headers headers) {
    return request({"GET", url, std::move(headers), "", std::nullopt});
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& json, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    return request({"POST", url, std::move(headers), json, std::nullopt});
}

const HttpResponse& HttpClient::check(const HttpResponse& response) {
    if (response.ok()) return response;
    constexpr std::size_t kExcerpt = 300;
    std::string excerpt = response.body.substr(0, kExcerpt);
    throw HTTPStatusError("HTTP " + std::to_string(response.status) + " from " + response.url +
                              (excerpt.empty() ? "" : ": " + excerpt),
                          response.status, response.body);
}

}  // namespace zanth_tessel::net
