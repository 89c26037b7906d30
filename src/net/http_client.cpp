#include "net/http_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "net/content_decoder.hpp"
#include "net/curl_library.hpp"
#include "net/reply_head.hpp"
#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "net/url_quote.hpp"
#include "support/text.hpp"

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

    TransferLimits limits;
    Clock::time_point last_activity = Clock::now();
    std::size_t header_bytes = 0;
    ReplyHead head{true};  // the current reply's head: its bytes with the trailers, length, codings
    std::size_t max_header_bytes = 0;
    bool headers_too_large = false;
    std::unique_ptr<ContentDecoder> decoder;
    bool bad_coding = false;         // the body is not of its codings, or of one we do not undo
    bool too_many_codings = false;
    char error[CURL_ERROR_SIZE] = {0};  // libcurl's own words on a failure
    curl_off_t uploaded = 0;
    bool request_sent = false;
    bool head_seen = false;
    bool body_started = false;
    bool idle_expired = false;
    bool too_slow = false;  // below the least rate
    Phase idle_phase = Phase::connecting;
    Clock::time_point window_start{};
    std::size_t window_moved = 0;
    long max_redirects = 0;

    // Bytes moved either way so far: what the least rate counts.
    std::size_t moved() const { return received + header_bytes + static_cast<std::size_t>(uploaded); }
    // The reply's codings as its header listed them, for messages.
    std::string coding() const {
        std::string joined;
        for (const auto& c : head.codings()) joined += (joined.empty() ? "" : ", ") + c;
        return joined;
    }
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

// The decoded body bytes: counted, then kept or handed to the sink. False ends the transfer.
bool take_body(Transfer* t, const char* data, size_t n) {
    t->received += n;
    if (t->received > t->max_body) {
        t->too_large = true;
        return false;
    }
    bool to_sink = false;
    try {
        to_sink = open_sink(*t);
    } catch (...) {
        return false;
    }
    if (!to_sink) {
        t->body.append(data, n);
        return true;
    }
    t->pending.append(data, n);
    return flush_sink(*t, false);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_activity = Clock::now();
    t->body_started = true;
    t->head.body_began();
    const auto& codings = t->head.codings();
    if (codings.empty()) return take_body(t, data, n) ? n : 0;
    // The codings are undone here rather than by libcurl, which takes a cut gzip stream for whole.
    if (!t->decoder) {
        if (codings.size() > ContentDecoder::kMaxCodings) {
            t->too_many_codings = true;
            return 0;
        }
        if (!std::all_of(codings.begin(), codings.end(), [](const std::string& c) { return ContentDecoder::handles(c); })) {
            t->bad_coding = true;
            return 0;
        }
        t->decoder = std::make_unique<ContentDecoder>(codings);
    }
    auto result = t->decoder->feed(std::string_view(data, n),
                                   [t](std::string_view block) { return take_body(t, block.data(), block.size()); });
    if (result == ContentDecoder::Result::invalid) t->bad_coding = true;
    return result == ContentDecoder::Result::ok ? n : 0;
}

// Server text as a log line may show it: control characters escaped, so no line can be forged.
std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (b < 0x20 || b == 0x7f) out += {'\\', 'x', digits[b >> 4], digits[b & 15]};
        else out += c;
    }
    return out;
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
    t->header_bytes += n;
    std::string_view line(data, n);
    ReplyHead::Line kind = t->head.take(line);
    if (t->head.bytes() > t->max_header_bytes) {
        t->headers_too_large = true;
        return 0;
    }
    if (kind == ReplyHead::Line::status) {
        t->headers.clear();  // a new reply (after a redirect or a 1xx reply)
        t->decoder.reset();
        // "HTTP/1.1 404 Not Found": the reason is what follows the code.
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        t->reason = second == std::string_view::npos ? "" : printable(trim(line.substr(second + 1)));
        return n;
    }
    // Trailers come after the body: they can change nothing of how it was framed or coded.
    if (kind != ReplyHead::Line::header) return n;
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        // A folded line continues the header before it; the fold reads as one space.
        std::string more = trim(line);
        if (!more.empty()) {
            std::string& value = t->headers.back().second;
            value += value.empty() ? more : " " + more;
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = text::ascii_lower(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        // Two lengths that disagree leave the body's end unknown: the reply is refused.
        if (!t->head.note(name, value)) return 0;
        t->headers.emplace_back(std::move(name), std::move(value));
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

// Where a refused redirect pointed: the Location of the last reply, resolved against its URL;
// "" when the last reply was no redirect.
std::string redirect_target(const Transfer& t) {
    long status = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status >= 400) return "";
    std::string location;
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

std::string slow_text(const Transfer& t) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f bytes/s over %.0f s", t.limits.min_rate, t.limits.rate_window);
    return std::string("the transfer fell below ") + rate;
}

// `words`: what libcurl said of the failure, credentials removed.
[[noreturn]] void throw_httpx(CURLcode code, const Transfer& t, bool connected, const std::string& words) {
    std::string shown = redact_url(t.url);
    std::string message = words + " (" + shown + ")";
    if (t.too_slow) throw ReadTimeout("Read timed out: " + slow_text(t) + " (" + shown + ")");
    if (not_http_reply(code, t)) throw TransportError("The reply is not HTTP (" + shown + ")");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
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
            throw ValueError("Redirect to a URL that is not http or https refused: " + redirect_target(t) +
                             " (from " + shown + ")");
        default:
            throw TransportError("HTTP transfer failed: " + message);
    }
}

[[noreturn]] void throw_requests(CURLcode code, const Transfer& t, const std::string& words) {
    std::string shown = redact_url(t.url);
    std::string message = words + " (" + shown + ")";
    if (t.too_slow) {
        std::string text = "Read timed out: " + slow_text(t) + " (" + shown + ")";
        if (t.idle_phase == Phase::reading_body) throw requests::BodyReadError(text);
        throw requests::ReadTimeout(text);
    }
    if (t.idle_expired) {
        if (t.idle_phase == Phase::reading_body)
            throw requests::BodyReadError("Read timed out while reading the body (" + shown + ")");
        throw requests::ReadTimeout("Read timed out (" + shown + ")");
    }
    if (is_tls_failure(code)) throw requests::SSLError(message);
    if (not_http_reply(code, t)) throw requests::ConnectionError("Connection aborted: the reply is not HTTP (" + shown + ")");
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


bool credential_name(std::string_view name) {
    std::string lower = text::ascii_lower(name);
    for (std::string_view word : {"auth", "key", "token", "secret", "password", "passwd", "cookie", "session",
                                  "signature", "sig", "credential"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

void add_url_credentials(std::vector<std::string>& out, const std::string& url) {
    SplitResult parts;
    try {
        parts = urlsplit(url);
    } catch (const std::exception&) {
        return;
    }
    auto at = parts.netloc.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = parts.netloc.substr(0, at);
        out.push_back(userinfo);
        auto colon = userinfo.find(':');
        out.push_back(userinfo.substr(0, colon));
        if (colon != std::string::npos) out.push_back(userinfo.substr(colon + 1));
    }
    std::string_view query(parts.query);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && credential_name(unquote_plus(pair.substr(0, equals))))
            out.emplace_back(pair.substr(equals + 1));
    }
}

// Every credential of a request as the server could echo it: as sent, and unquoted.
std::vector<std::string> credentials_of(const HttpRequest& request) {
    std::vector<std::string> out = request.secrets;
    for (const auto& [name, value] : request.headers) {
        if (!credential_name(name)) continue;
        out.push_back(value);
        auto space = value.find(' ');
        if (space != std::string::npos) out.push_back(value.substr(space + 1));  // after "Bearer"
        // Each cookie's value alone, as a server may echo one of them.
        for (std::size_t at = 0; at < value.size();) {
            std::size_t end = std::min(value.find(';', at), value.size());
            std::size_t equals = value.find('=', at);
            if (equals < end) out.push_back(trim(std::string_view(value).substr(equals + 1, end - equals - 1)));
            at = end + 1;
        }
    }
    add_url_credentials(out, request.url);
    for (const auto& [scheme, proxy] : request.proxies) add_url_credentials(out, proxy);
    std::size_t sent = out.size();
    for (std::size_t i = 0; i < sent; ++i) {
        out.push_back(unquote_plus(out[i]));
        out.push_back(quote(out[i], ""));
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& s) { return s.empty(); }), out.end());
    // The longest first, so that a secret holding another goes whole.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

std::string error_excerpt(std::string_view body, const HttpRequest& request, const std::vector<std::string>& jar_values) {
    constexpr std::size_t kExcerpt = 300;
    if (body.empty()) return "";
    HttpRequest with_jar;
    with_jar.url = request.url;
    with_jar.headers = request.headers;
    with_jar.proxies = request.proxies;
    with_jar.secrets = request.secrets;
    with_jar.secrets.insert(with_jar.secrets.end(), jar_values.begin(), jar_values.end());
    auto secrets = credentials_of(with_jar);
    // Scrubbed before the cut, so that a secret across the cut goes too.
    std::size_t longest = secrets.empty() ? 0 : secrets.front().size();
    std::string text = scrub(std::string(body.substr(0, kExcerpt + longest)), secrets);
    return printable(text.substr(0, kExcerpt));
}

// The values of the jar's cookies that libcurl sends to the host of `url` (cookie-file lines:
// domain, subdomains flag, path, secure, expiry, name, value).
std::vector<std::string> jar_values_for(const std::vector<std::string>& lines, const std::string& url) {
    std::string host;
    try {
        auto name = urlsplit(url).hostname();
        if (!name) return {};
        host = text::ascii_lower(*name);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> values;
    for (std::string_view line : lines) {
        if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at <= line.size();) {
            std::size_t end = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 7) continue;
        std::string domain = text::ascii_lower(fields[0]);
        if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        bool matches = host == domain || (fields[1] == "TRUE" && host.ends_with("." + domain));
        if (matches) values.emplace_back(fields[6]);
    }
    return values;
}

// Where a request goes and the certificates it trusts, checked before a handle is taken.
struct Target {
    std::string url;
    std::string ca;  // a bundle or a folder; "" for the system store
    bool ca_folder = false;
};

Target resolve(const HttpRequest& request, const HttpClientOptions& options) {
    bool requests_family = options.errors == ErrorFamily::requests;
    Target target;
    // requests sends a URL with a space, a non-ASCII host or an "@" in its user info quoted.
    target.url = requests_family ? requests_url(request.url) : request.url;
    if (requests_family) check_requests_url(target.url);
    else require_http_url(target.url);
    if (request.stop.stop_requested()) throw CancelledError("Request cancelled: " + redact_url(request.url));
    target.ca = request.ca_file.empty() ? options.ca_file : request.ca_file;
    if (!target.ca.empty()) {
        struct stat info {};
        if (target.ca.find('\0') != std::string::npos || ::stat(target.ca.c_str(), &info) != 0)
            throw OSError("Could not find a suitable TLS CA certificate bundle, invalid path: " + target.ca);
        target.ca_folder = S_ISDIR(info.st_mode);
    }
    return target;
}

// The easy handle's options for one request: http and https only, verified TLS, the time-outs
// and keep-alive, proxy, codings, method and body, and the callbacks into `transfer`. The
// header list goes into `headers`, which must outlive the transfer.
void configure(CURL* curl, const HttpRequest& request, const HttpClientOptions& options, const Target& target,
               Transfer& transfer, Slist& headers) {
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

// Hands the sink what is left once a transfer ended; true when a coded body ended before its
// stream did (no body then: its tail is not handed on).
bool finish_sink(CURLcode code, Transfer& transfer, const HttpRequest& request) {
    if (code != CURLE_OK && transfer.sink_open && !transfer.failure) {
        // What arrived before the break is kept: a resuming caller counts it.
        flush_sink(transfer, true);
    }
    bool coding_cut = code == CURLE_OK && transfer.decoder && !transfer.decoder->complete();
    if (code == CURLE_OK && !coding_cut && transfer.sink && request.method != "HEAD") {
        // An empty body still opens the sink (an empty file is a file); then the tail goes out.
        try {
            if (open_sink(transfer)) flush_sink(transfer, true);
        } catch (...) {
        }
    }
    return coding_cut;
}

// The error of a transfer that failed (`code`) or whose coded body was cut (CURLE_OK), in the
// family the client reports. `connected`: the request went out.
[[noreturn]] void throw_failure(CURLcode code, const Transfer& transfer, const HttpRequest& request, bool requests_family,
                                bool connected) {
    if (code == CURLE_OK) {
        std::string text = "Failed to decode the response body: the " + printable(transfer.coding()) + " stream ended early (" +
                           redact_url(request.url) + ")";
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    if (transfer.cancelled) throw CancelledError("Request cancelled: " + redact_url(request.url));
    if (transfer.bad_coding) {
        std::string text = "Failed to decode the response body: it is not valid " + printable(transfer.coding()) + " (" +
                           redact_url(request.url) + ")";
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    if (transfer.too_many_codings) {
        std::string text = "Failed to decode the response body: more than " + std::to_string(ContentDecoder::kMaxCodings) +
                           " content codings (" + printable(transfer.coding()) + ") from " + redact_url(request.url);
        if (requests_family) throw requests::ContentDecodingError(text);
        throw TransportError(text);
    }
    if (const ReplyHead& head = transfer.head; !head.conflicting_length().empty()) {
        std::string text = "Content-Length contained multiple unmatching values (" + printable(head.content_length()) + ", " +
                           printable(head.conflicting_length()) + ") from " + redact_url(request.url);
        if (requests_family) throw requests::InvalidHeader(text);
        throw TransportError(text);
    }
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
    if (transfer.too_large) {
        std::size_t limit = transfer.max_body;
        std::string text = "Reply body larger than " + std::to_string(limit) + " bytes from " + redact_url(request.url);
        if (requests_family) throw requests::RequestException(text);
        throw TransportError(text);
    }
    // libcurl's own account (its error buffer) names the reason; its code's text is the fallback.
    std::string words = transfer.error[0] ? printable(scrub(transfer.error, credentials_of(request)))
                                          : std::string(curl_library().easy_strerror(code));
    if (requests_family) throw_requests(code, transfer, words);
    throw_httpx(code, transfer, connected, words);
}



}  // namespace

std::string remove_credentials(std::string text, const HttpRequest& request) {
    return scrub(std::move(text), credentials_of(request));
}

// One easy handle driven by its own multi handle. The loop sleeps in curl_multi_poll, which a
// stop request interrupts at once (curl_multi_wakeup); it wakes at least every kPollMs to check
// the idle limit and the least rate. The multi handle also keeps the connection cache between
// requests.
struct HttpClient::Handle {
    static constexpr int kPollMs = 100;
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

    // Whether the request has gone out (from then on a silence is a read time-out), and whether
    // its body is still going out (which counts as activity).
    static void note_progress(Transfer& t) {
        curl_off_t uploaded = 0;
        curl_library().easy_getinfo(t.curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        if (uploaded > t.uploaded) {
            t.uploaded = uploaded;
            t.last_activity = Clock::now();
        }
        if (t.request_sent) return;
        curl_off_t pretransfer = 0;
        curl_library().easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0 || t.head_seen) {
            t.request_sent = true;
            t.last_activity = Clock::now();
            t.window_start = t.last_activity;
            t.window_moved = t.moved();
        }
    }

    static Phase phase(const Transfer& t) { return t.body_started ? Phase::reading_body : Phase::awaiting_head; }

    static bool idle_expired(Transfer& t) {
        if (!t.limits.idle_timeout || !t.request_sent) return false;
        auto idle = std::chrono::duration<double>(Clock::now() - t.last_activity).count();
        if (idle <= *t.limits.idle_timeout) return false;
        t.idle_expired = true;
        t.idle_phase = phase(t);
        return true;
    }

    // The least rate, checked window by window from the moment the request went out.
    static bool too_slow(Transfer& t) {
        if (t.limits.min_rate <= 0 || t.limits.rate_window <= 0 || !t.request_sent) return false;
        auto now = Clock::now();
        if (std::chrono::duration<double>(now - t.window_start).count() < t.limits.rate_window) return false;
        double moved = static_cast<double>(t.moved() - t.window_moved);
        if (moved < t.limits.min_rate * t.limits.rate_window) {
            t.too_slow = true;
            t.idle_phase = phase(t);
            return true;
        }
        t.window_start = now;
        t.window_moved = t.moved();
        return false;
    }

    CURLcode perform(Transfer& t) {
        CURLMcode added = curl_library().multi_add_handle(multi, curl);
        if (added != CURLM_OK) throw RuntimeError(std::string("curl_multi_add_handle: ") + curl_library().multi_strerror(added));
        CURLcode result = CURLE_OK;
        {
            std::stop_callback wake(t.stop, [this] { curl_library().multi_wakeup(multi); });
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
                if (idle_expired(t) || too_slow(t)) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    break;
                }
                curl_library().multi_poll(multi, nullptr, 0, kPollMs, nullptr);
            }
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
    const Target target = resolve(request, options_);

    auto handle = acquire();
    if (options_.cookies) handle->renew();
    else curl_library().easy_reset(handle->curl);
    CURL* curl = handle->curl;
    Transfer transfer;
    transfer.curl = curl;
    transfer.url = target.url;
    transfer.max_body = request.sink ? request.max_bytes.value_or(SIZE_MAX)
                                     : std::min(options_.max_body_bytes, request.max_bytes.value_or(SIZE_MAX));
    transfer.stop = request.stop;
    transfer.sink = request.sink ? &*request.sink : nullptr;
    transfer.limits = limits(request);
    transfer.max_redirects = request.max_redirects.value_or(options_.max_redirects);
    transfer.max_header_bytes = options_.max_header_bytes;
    transfer.head = ReplyHead(options_.follow_redirects);
    Slist headers;
    configure(curl, request, options_, target, transfer, headers);

    std::vector<std::string> sent_cookies;
    if (options_.cookies) {
        curl_library().easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine, without a file
        sent_cookies = load_cookies(curl);
    }
    CURLcode code = handle->perform(transfer);
    curl_library().easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    if (options_.cookies) store_cookies(curl, sent_cookies);
    bool coding_cut = finish_sink(code, transfer, request);

    if (transfer.failure || code != CURLE_OK || coding_cut) {
        // A request that went out (on a new or a reused connection) timed out reading.
        long request_size = 0;
        curl_library().easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        release(std::move(handle));
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        throw_failure(code, transfer, request, requests_family, request_size > 0 || transfer.idle_expired);
    }
    HttpResponse response = head_of(transfer);
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    if (!response.ok()) response.error_excerpt = error_excerpt(response.body, request, jar_values_for(sent_cookies, request.url));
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
    const std::string& excerpt = response.error_excerpt;
    throw HTTPStatusError("HTTP " + std::to_string(response.status) + " from " + response.url +
                              (excerpt.empty() ? "" : ": " + excerpt),
                          response.status, response.body);
}

TransferLimits HttpClient::limits(const HttpRequest& request) const {
    TransferLimits limits;
    double whole = request.timeout ? *request.timeout : options_.timeout;
    if (whole > 0) limits.timeout = whole;
    limits.idle_timeout = request.idle_timeout;
    if (!limits.timeout) {
        // Without a deadline, silence and a trickle are what could hold a call for ever.
        if (!limits.idle_timeout && options_.idle_timeout > 0) limits.idle_timeout = options_.idle_timeout;
        if (options_.min_rate > 0 && options_.rate_window > 0) {
            limits.min_rate = options_.min_rate;
            limits.rate_window = std::max(options_.rate_window, limits.idle_timeout.value_or(0));
        }
    }
    // requests' time-out limits connecting too; otherwise the connect limit, within the deadline.
    limits.connect_timeout = options_.connect_timeout > 0 ? options_.connect_timeout : 10.0;
    if (request.idle_timeout) limits.connect_timeout = *request.idle_timeout;
    else if (limits.timeout) limits.connect_timeout = std::min(*limits.timeout, limits.connect_timeout);
    return limits;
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
