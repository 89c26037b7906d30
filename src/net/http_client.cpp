#include "net/http_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "net/curl_library.hpp"
#include "net/requests_errors.hpp"
#include "net/url.hpp"

namespace zanth_tessel::net {
namespace {

using Clock = std::chrono::steady_clock;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* next = curl_library().slist_append(list.get(), line.c_str());
    if (!next) throw RuntimeError("curl_slist_append failed");
    (void)list.release();
    list.reset(next);
}

// Where the transfer stood when it failed: requests reports a stall or a break differently
// before and after the reply's head.
enum class Phase { connecting, awaiting_head, reading_body };

struct Transfer {
    CURL* curl = nullptr;
    std::string url;
    std::string body;
    Headers headers;
    std::string reason;
    std::size_t max_body = 0;
    bool too_large = false;
    std::stop_token stop;
    bool cancelled = false;

    const BodySink* sink = nullptr;
    bool sink_open = false;
    std::string pending;  // body bytes not yet handed to the sink
    std::size_t received = 0;
    std::exception_ptr failure;  // thrown by the sink

    std::optional<double> idle_timeout;
    Clock::time_point last_activity = Clock::now();
    bool request_sent = false;
    bool head_seen = false;
    bool body_started = false;
    bool idle_expired = false;
    Phase idle_phase = Phase::connecting;
    long max_redirects = 0;
};

HttpResponse head_of(Transfer& t) {
    HttpResponse head;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* effective = nullptr;
    curl_library().easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    head.url = redact_url(effective ? effective : t.url);
    head.reason = t.reason;
    head.headers = t.headers;
    return head;
}

bool flush_sink(Transfer& t, bool all) {
    std::size_t size = std::max<std::size_t>(1, t.sink->buffer_size);
    std::size_t at = 0;
    try {
        while (t.pending.size() - at >= size || (all && at < t.pending.size())) {
            std::size_t n = std::min(size, t.pending.size() - at);
            t.sink->write(std::string_view(t.pending).substr(at, n));
            at += n;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return false;
    }
    t.pending.erase(0, at);
    return true;
}

// Opens the sink once the final status is known; false when the body stays in memory.
bool open_sink(Transfer& t) {
    if (!t.sink) return false;
    if (t.sink_open) return true;
    long status = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return false;
    try {
        if (t.sink->open) t.sink->open(head_of(t));
    } catch (...) {
        t.failure = std::current_exception();
        throw;
    }
    t.sink_open = true;
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_activity = Clock::now();
    t->body_started = true;
    t->received += n;
    if (t->received > t->max_body) {
        t->too_large = true;
        return 0;
    }
    bool to_sink = false;
    try {
        to_sink = open_sink(*t);
    } catch (...) {
        return 0;
    }
    if (!to_sink) {
        t->body.append(data, n);
        return n;
    }
    t->pending.append(data, n);
    if (!flush_sink(*t, false)) return 0;
    return n;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_activity = Clock::now();
    t->head_seen = true;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers.clear();  // a new reply (after a redirect or 100-continue)
        // "HTTP/1.1 404 Not Found": the reason is what follows the code.
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        t->reason = second == std::string_view::npos ? "" : trim(line.substr(second + 1));
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        t->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
    }
    return n;
}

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

[[noreturn]] void throw_httpx(CURLcode code, const std::string& url, bool connected) {
    std::string message = std::string(curl_library().easy_strerror(code)) + " (" + redact_url(url) + ")";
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

[[noreturn]] void throw_requests(CURLcode code, const Transfer& t) {
    std::string shown = redact_url(t.url);
    std::string message = std::string(curl_library().easy_strerror(code)) + " (" + shown + ")";
    if (t.idle_expired) {
        if (t.idle_phase == Phase::reading_body)
            throw requests::BodyReadError("Read timed out while reading the body (" + shown + ")");
        throw requests::ReadTimeout("Read timed out (" + shown + ")");
    }
    if (is_tls_failure(code)) throw requests::SSLError(message);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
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
            throw requests::InvalidSchema("No connection adapters were found for '" + shown + "'");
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

// What names one cookie in a cookie-file line: domain (without the HttpOnly mark), path and name.
std::string cookie_key(std::string_view line) {
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) line.remove_prefix(kHttpOnly.size());
    std::string key;
    int field = 0;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto end = line.find('\t', start);
        if (end == std::string_view::npos) end = line.size();
        if (field == 0 || field == 2 || field == 5) {
            key.append(line.substr(start, end - start));
            key += '\t';
        }
        ++field;
        start = end + 1;
    }
    return key;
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

// One easy handle driven by its own multi handle: the multi loop wakes at least every
// kPollMs, so a stop request or an idle limit is seen promptly even while the peer is silent.
// The multi handle also keeps the connection cache between requests.
struct HttpClient::Handle {
    static constexpr int kPollMs = 25;
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    Handle() : curl(curl_library().easy_init()), multi(curl_library().multi_init()) {
        if (!curl || !multi) {
            if (curl) curl_library().easy_cleanup(curl);
            if (multi) curl_library().multi_cleanup(multi);
            throw RuntimeError("curl_easy_init failed");
        }
    }
    ~Handle() {
        curl_library().multi_cleanup(multi);
        curl_library().easy_cleanup(curl);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // A fresh easy handle in place of a reset one: libcurl's reset drops the cookie file queue of
    // the cookie engine without freeing it. Connections stay cached in the multi handle.
    void renew() {
        CURL* fresh = curl_library().easy_init();
        if (!fresh) throw RuntimeError("curl_easy_init failed");
        curl_library().easy_cleanup(curl);
        curl = fresh;
    }

    // Whether the request has gone out: from then on a silence is a read time-out.
    static void note_progress(Transfer& t) {
        if (t.request_sent) return;
        curl_off_t pretransfer = 0;
        curl_library().easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0 || t.head_seen) {
            t.request_sent = true;
            t.last_activity = Clock::now();
        }
    }

    static bool idle_expired(Transfer& t) {
        if (!t.idle_timeout || !t.request_sent) return false;
        auto idle = std::chrono::duration<double>(Clock::now() - t.last_activity).count();
        if (idle <= *t.idle_timeout) return false;
        t.idle_expired = true;
        t.idle_phase = t.body_started ? Phase::reading_body : Phase::awaiting_head;
        return true;
    }

    CURLcode perform(Transfer& t) {
        CURLMcode added = curl_library().multi_add_handle(multi, curl);
        if (added != CURLM_OK) throw RuntimeError(std::string("curl_multi_add_handle: ") + curl_library().multi_strerror(added));
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done) {
            int running = 0;
            CURLMcode mc = curl_library().multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_library().multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (t.stop.stop_requested()) {
                t.cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            note_progress(t);
            if (idle_expired(t)) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            curl_library().multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
        curl_library().multi_remove_handle(multi, curl);
        return result;
    }
};

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

std::string HttpResponse::joined_header(std::string_view name) const {
    std::string joined;
    bool first = true;
    for (const auto& [key, value] : headers)
        if (key == name) {
            if (!first) joined += ", ";
            joined += value;
            first = false;
        }
    return joined;
}

// libcurl is loaded by the first request, not here: a program may hold a client it never uses.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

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

std::vector<std::string> HttpClient::load_cookies(void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_library().easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    std::lock_guard lock(cookie_mutex_);
    for (const auto& line : cookie_jar_) curl_library().easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    return cookie_jar_;
}

void HttpClient::store_cookies(void* handle, const std::vector<std::string>& sent) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_slist* list = nullptr;
    curl_library().easy_getinfo(curl, CURLINFO_COOKIELIST, &list);
    std::vector<std::string> now;
    for (curl_slist* item = list; item; item = item->next) now.emplace_back(item->data);
    curl_library().slist_free_all(list);

    auto find = [](std::vector<std::string>& lines, const std::string& key) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return cookie_key(l) == key; });
    };
    std::lock_guard lock(cookie_mutex_);
    // Only what this request changed is merged, so concurrent requests do not undo each other.
    for (const auto& line : sent) {
        std::string key = cookie_key(line);
        bool kept = std::any_of(now.begin(), now.end(), [&](const std::string& l) { return cookie_key(l) == key; });
        if (kept) continue;
        auto it = find(cookie_jar_, key);
        if (it != cookie_jar_.end()) cookie_jar_.erase(it);
    }
    for (const auto& line : now) {
        if (std::find(sent.begin(), sent.end(), line) != sent.end()) continue;
        auto it = find(cookie_jar_, cookie_key(line));
        if (it != cookie_jar_.end()) *it = line;
        else cookie_jar_.push_back(line);
    }
}

HttpResponse HttpClient::request(const HttpRequest& request) {
    bool requests_family = options_.errors == ErrorFamily::requests;
    if (requests_family) check_requests_url(request.url);
    else require_http_url(request.url);
    if (request.stop.stop_requested()) throw CancelledError("Request cancelled: " + redact_url(request.url));
    const std::string& ca = request.ca_file.empty() ? options_.ca_file : request.ca_file;
    bool ca_folder = false;
    if (!ca.empty()) {
        struct stat info {};
        if (ca.find('\0') != std::string::npos || ::stat(ca.c_str(), &info) != 0)
            throw OSError("Could not find a suitable TLS CA certificate bundle, invalid path: " + ca);
        ca_folder = S_ISDIR(info.st_mode);
    }

    const CurlLibrary& lib = curl_library();
    auto handle = acquire();
    if (options_.cookies) handle->renew();
    else lib.easy_reset(handle->curl);
    CURL* curl = handle->curl;

    Transfer transfer;
    transfer.curl = curl;
    transfer.url = request.url;
    transfer.max_body = request.sink ? request.max_bytes.value_or(SIZE_MAX) : std::min(options_.max_body_bytes, request.max_bytes.value_or(SIZE_MAX));
    transfer.stop = request.stop;
    transfer.sink = request.sink ? &*request.sink : nullptr;
    transfer.idle_timeout = request.idle_timeout;
    transfer.max_redirects = request.max_redirects.value_or(options_.max_redirects);

    Slist headers;
    for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
    // libcurl would otherwise send "Expect: 100-continue" and wait for large bodies.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") append(headers, "Expect:");

    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
        // Only the named certificates are trusted, not the system store beside them.
        lib.easy_setopt(curl, ca_folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, ca.c_str());
        lib.easy_setopt(curl, ca_folder ? CURLOPT_CAINFO : CURLOPT_CAPATH, nullptr);
    }
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, transfer.max_redirects);
    if (options_.http11) lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    std::optional<double> whole = request.timeout;
    if (!whole && options_.timeout > 0) whole = options_.timeout;
    if (whole) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(*whole * 1000));
    double connect_limit = options_.connect_timeout;
    if (request.idle_timeout) connect_limit = *request.idle_timeout;
    else if (whole) connect_limit = std::min(*whole, connect_limit);
    if (request.idle_timeout || whole || !requests_family)
        lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(connect_limit * 1000)));
    // Without a limit of ours a vanished peer is still noticed through TCP keep-alive.
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 10L);

    std::string proxy = pick_proxy(request.proxies, request.url);
    if (!proxy.empty()) lib.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());

    lib.easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    lib.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.accept_encoding ? request.accept_encoding->c_str() : "");
    if (request.sink)
        lib.easy_setopt(curl, CURLOPT_BUFFERSIZE,
                         static_cast<long>(std::clamp<std::size_t>(request.sink->buffer_size, 16384, 512 * 1024)));
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.method == "GET") {
        lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    std::vector<std::string> sent_cookies;
    if (options_.cookies) {
        lib.easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine, without a file
        sent_cookies = load_cookies(curl);
    }
    CURLcode code = handle->perform(transfer);
    if (options_.cookies) store_cookies(curl, sent_cookies);
    if (code != CURLE_OK && transfer.sink_open && !transfer.failure) {
        // What arrived before the break is kept: a resuming caller counts it.
        flush_sink(transfer, true);
    }
    if (code == CURLE_OK && transfer.sink && request.method != "HEAD") {
        // An empty body still opens the sink (an empty file is a file); then the tail goes out.
        try {
            if (open_sink(transfer)) flush_sink(transfer, true);
        } catch (...) {
        }
    }
    if (transfer.failure) {
        release(std::move(handle));
        std::rethrow_exception(transfer.failure);
    }
    if (code != CURLE_OK) {
        release(std::move(handle));
        if (transfer.cancelled) throw CancelledError("Request cancelled: " + redact_url(request.url));
        if (transfer.too_large) {
            std::size_t limit = transfer.max_body;
            std::string text = "Reply body larger than " + std::to_string(limit) + " bytes from " + redact_url(request.url);
            if (requests_family) throw requests::RequestException(text);
            throw TransportError(text);
        }
        if (requests_family) throw_requests(code, transfer);
        // A request that went out (on a new or a reused connection) timed out reading.
        long request_size = 0;
        lib.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        throw_httpx(code, request.url, request_size > 0 || transfer.idle_expired);
    }

    HttpResponse response = head_of(transfer);
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    release(std::move(handle));
    return response;
}

HttpResponse HttpClient::get(const std::string& url, Headers headers) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    return this->request(request);
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& json, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = json;
    return this->request(request);
}

const HttpResponse& HttpClient::check(const HttpResponse& response) {
    if (response.ok()) return response;
    constexpr std::size_t kExcerpt = 300;
    std::string excerpt = response.body.substr(0, kExcerpt);
    throw HTTPStatusError("HTTP " + std::to_string(response.status) + " from " + response.url +
                              (excerpt.empty() ? "" : ": " + excerpt),
                          response.status, response.body);
}

namespace requests {

void raise_for_status(const HttpResponse& response) {
    const char* side = nullptr;
    if (response.status >= 400 && response.status < 500) side = "Client";
    else if (response.status >= 500 && response.status < 600) side = "Server";
    if (!side) return;
    throw HTTPError(std::to_string(response.status) + " " + side + " Error: " + response.reason +
                        " for url: " + response.url,
                    response);
}

}  // namespace requests

}  // namespace zanth_tessel::net
