/*
 * Sorts a source string into a DownloaderType, which route() returns in an object with one key.
 * detect() goes from an explicit input_type to a local file, the URL scheme and the known link
 * patterns, and sends a HEAD request only for an http or https URL that none of these settle. The
 * reply's headers then decide between a direct file and a web page. A probe that fails counts as a
 * web page, while cancellation and arguments of the wrong type throw.
 */
#include "zanth_tessel/wenra_router/downloader_router.hpp"

#include <chrono>

#include "net/http_client.hpp"
#include "net/link_patterns.hpp"
#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/wenra_router/source_checks.hpp"

namespace zanth_tessel::wenra_router {

using model::DownloaderType;

namespace downloader_router {
namespace {

using text::ascii_lower;

// Python's str.isspace() over a header value decoded as latin-1, as the probe's "\s" and
// strip() see it.
bool is_latin1_space(unsigned char c) {
    // The parameter is unsigned because 0x85 and 0xA0 would be negative in a signed char and never
    // match.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

// `word` must already be in lower case, since only `text` is folded.
bool contains_folded(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && ascii_lower(text[at + i]) == word[i]) ++i;
        if (i == word.size()) return true;
    }
    return false;
}

}  // namespace

// The file-name pattern, filename\*?=(?:UTF-8'')?("[^"]*"|'[^']*'|[^;,\s]+) searched ignoring
// case, comes down to: "filename", an optional "*", "=" and then one character that is not ";",
// "," or white space. A quote always qualifies (the bare form takes it when no closing quote
// follows), and the UTF-8'' prefix begins with a letter that the bare form takes.
bool is_attachment_with_filename(std::string_view disposition) {
    if (!contains_folded(disposition, "attachment")) return false;
    constexpr std::string_view word = "filename";
    // A "filename" that does not qualify only moves the search on: in "attachment; filename=;
    // filename*=UTF-8''a.pdf" the first is followed by ";" and is passed over, while the second
    // has "U" after its "=" and returns true.
    for (std::size_t at = 0; at + word.size() <= disposition.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && ascii_lower(disposition[at + i]) == word[i]) ++i;
        if (i != word.size()) continue;
        std::size_t p = at + word.size();
        if (p < disposition.size() && disposition[p] == '*') ++p;
        if (p >= disposition.size() || disposition[p] != '=') continue;
        ++p;
        if (p >= disposition.size()) continue;
        auto c = static_cast<unsigned char>(disposition[p]);
        if (c != ';' && c != ',' && !is_latin1_space(c)) return true;
    }
    return false;
}

// Anything but HTML counts as a file, compared by prefix so that parameters do not matter:
// "text/html; charset=utf-8" is false and "application/pdf" is true. A missing or blank type is
// false, as it says nothing about a file.
bool is_file_content_type(std::string_view content_type) {
    while (!content_type.empty() && is_latin1_space(static_cast<unsigned char>(content_type.front())))
        content_type.remove_prefix(1);
    while (!content_type.empty() && is_latin1_space(static_cast<unsigned char>(content_type.back())))
        content_type.remove_suffix(1);
    if (content_type.empty()) return false;
    constexpr std::string_view html = "text/html";
    // Too short to be "text/html", and the loop below would read past its end.
    if (content_type.size() < html.size()) return true;
    for (std::size_t i = 0; i < html.size(); ++i)
        if (ascii_lower(content_type[i]) != html[i]) return true;
    return false;
}

}  // namespace downloader_router

namespace {

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::shared_ptr<net::HttpClient> default_client() {
    net::HttpClientOptions options;
    // The constructor requires this error family of any client, the default one included.
    options.errors = net::ErrorFamily::requests;
    options.timeout = DownloaderRouter::PROBE_TIMEOUT;
    options.connect_timeout = DownloaderRouter::HEAD_REQUEST_TIMEOUT;
    options.max_redirects = DownloaderRouter::MAX_REDIRECTS;
    return std::make_shared<net::HttpClient>(options);
}

}  // namespace

DownloaderRouter::DownloaderRouter(std::shared_ptr<net::HttpClient> client)
    : client_(client ? std::move(client) : default_client()) {
    // is_direct_file_url() retries on net::requests::SSLError; with another error family that
    // handler would not match and the retry would be lost.
    if (client_->options().errors != net::ErrorFamily::requests)
        throw ValueError("DownloaderRouter needs an HttpClient that reports requests' error kinds");
}

DownloaderRouter::~DownloaderRouter() = default;

std::shared_ptr<zanth_tessel::logging::Logger> DownloaderRouter::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

bool DownloaderRouter::is_youtube_url(const std::string& source) const { return net::is_youtube_url(source); }

bool DownloaderRouter::is_google_drive_url(const std::string& source) const {
    return net::is_google_drive_url(source);
}

// Decides from the headers of a HEAD reply, without fetching the body. Apart from cancellation, a
// failed request is logged and returned as false.
bool DownloaderRouter::is_direct_file_url(const std::string& source, const std::string& ca_certs_path) const {
    auto log = logger();
    using Clock = std::chrono::steady_clock;
    // One deadline covers both attempts: if the first takes 3 seconds, the retry gets
    // PROBE_TIMEOUT less 3. The steady clock keeps changes of the system time out of the sum.
    const auto deadline = Clock::now() + std::chrono::seconds(PROBE_TIMEOUT);
    net::HttpRequest request;
    request.method = "HEAD";
    request.url = source;
    request.idle_timeout = HEAD_REQUEST_TIMEOUT;
    request.max_redirects = MAX_REDIRECTS;
    request.timeout = PROBE_TIMEOUT;
    try {
        if (!ca_certs_path.empty()) {
            log->info("Using CA certificates file: %s", ca_certs_path);
            request.ca_file = ca_certs_path;
        }
        net::HttpResponse response;
        try {
            response = client_->request(request);
        } catch (const net::requests::SSLError&) {
            log->warning("SSL verification failed for %s; retrying HEAD without custom CA bundle (default trust store)",
                         shown_source(source));
            request.ca_file.clear();
            double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            // Keeps a zero or negative timeout from reaching the client. The outer handler catches
            // this Timeout and logs its text, hence the redacted URL; the caller just gets false.
            if (left <= 0) throw net::requests::Timeout("The probe ran out of time (" + net::redact_url(source) + ")");
            request.timeout = left;
            response = client_->request(request);
        }
        // Tested before the content type, so an attachment with a file name is a file even when it
        // is labelled text/html.
        if (downloader_router::is_attachment_with_filename(response.joined_header("content-disposition"))) return true;
        return downloader_router::is_file_content_type(response.joined_header("content-type"));
    } catch (const CancelledError&) {
        // Must stand before the general handler, so that a cancellation leaves the method instead
        // of passing for "not a file".
        throw;
    } catch (const std::exception& e) {
        log->warning("Failed to inspect URL %s: %s", shown_source(source), std::string(e.what()));
        return false;
    }
}

// The order of the tests is the precedence: the first that matches returns, and the network probe
// comes last because it is the slowest.
DownloaderType DownloaderRouter::detect(const std::string& source, const Kwargs& kwargs) const {
    if (const Value* input_type = kwargs.find("input_type")) {
        // An array or object is an error, as an unhashable key is in Python; a number, null or
        // unknown string is ignored and detection goes on.
        if (input_type->is_array() || input_type->is_object())
            throw TypeError("unhashable type: '" + py::type_name(*input_type) + "'");
        if (input_type->is_string()) {
            const auto& text = input_type->get_ref<const std::string&>();
            // Only these two types can be forced; naming another, such as the local file type, has
            // no effect.
            if (text == model::to_string(DownloaderType::VETRA_CRAWL)) return DownloaderType::VETRA_CRAWL;
            if (text == model::to_string(DownloaderType::YOUTUBE_URL)) return DownloaderType::YOUTUBE_URL;
        }
    }
    // Comes before the scheme test, so a source that names a regular file is local whatever it
    // begins with.
    if (names_regular_file(source)) return DownloaderType::LOCAL_FILE;
    if (!starts_with(source, "http://") && !starts_with(source, "https://")) return DownloaderType::UNCATEGORIZED;
    if (is_youtube_url(source)) return DownloaderType::YOUTUBE_URL;
    if (is_google_drive_url(source)) return DownloaderType::GOOGLE_DRIVE_URL;
    std::string ca_certs_path;
    // Looked at only when a probe is due, so a value of the wrong type goes unnoticed for sources
    // settled above. Null and an empty string both mean no custom CA file.
    if (const Value* ca = kwargs.find("ca_certs_path"); ca && !ca->is_null()) {
        if (!ca->is_string()) throw TypeError("ca_certs_path must be a string, not '" + py::type_name(*ca) + "'");
        ca_certs_path = ca->get<std::string>();
    }
    if (is_direct_file_url(source, ca_certs_path)) return DownloaderType::DIRECT_FILE_URL;
    return DownloaderType::WEB_PAGE_URL;
}

// Takes the source from the first positional argument alone; further ones are ignored, and
// `kwargs` only passes options to detect().
Value DownloaderRouter::route(const std::vector<Value>& args, const Kwargs& kwargs) {
    if (args.empty()) throw TypeError("route() missing 1 required positional argument: 'source'");
    if (!args[0].is_string())
        throw TypeError("stat: path should be string, bytes or os.PathLike, not " + py::type_name(args[0]));
    const auto& source = args[0].get_ref<const std::string&>();
    auto log = logger();
    // Logged before detection, so a source whose detection throws still leaves a trace.
    log->debug("Routing source: " + shown_source(source));
    DownloaderType type = detect(source, kwargs);
    log->debug("Successfully routed source: " + shown_source(source) + " to downloader type: " +
               std::string(model::to_string(type)));
    Value reply = Value::object();
    reply[std::string(model::downloader_type::DOWNLOADER_TYPE_KEY)] = std::string(model::to_string(type));
    return reply;
}

}  // namespace zanth_tessel::wenra_router
