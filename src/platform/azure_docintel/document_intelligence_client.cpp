/*
 * Submits a document inline for analysis and polls the resulting operation until it ends.
 * begin_analyze_document posts the bytes and hands the operation URL and the first suggested wait
 * to a poller, whose result() alternates a bounded pause with get_operation. The poller shares
 * ownership of the client, so the connection, key and options stay alive even if the caller drops
 * its own handle. Both requests pass check_status before their headers or body are used.
 */
#include "platform/azure_docintel/document_intelligence_client.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "net/http_client.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "support/cancellation.hpp"
#include "support/digest.hpp"
#include "support/error_fields.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace zanth_tessel::azure_docintel {
namespace {

constexpr const char* kKeyHeader = "Ocp-Apim-Subscription-Key";


// The service's own words for a failure, without anything of the request.
std::string error_text(const Value& body) {
    // A body that did not parse arrives here as a null Value and takes this exit, so the caller
    // can still report the HTTP status.
    if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return "no error details";
    const Value& error = body["error"];
    // The type is tested before the string is taken, so a numeric or null code counts as empty.
    std::string code = error.value("code", Value("")).is_string() ? error.value("code", "") : "";
    std::string message = error.value("message", Value("")).is_string() ? error.value("message", "") : "";
    // Caps the text at 500 bytes to keep exception messages short. Code "X" with message "bad
    // file" gives "(X) bad file"; without a code the message stands alone.
    if (message.size() > 500) message.resize(500);
    return code.empty() ? message : "(" + code + ") " + message;
}

Value parse_body(const net::HttpResponse& response) {
    try {
        return json::loads(response.body);
    } catch (const JSONDecodeError& e) {
        throw_in_context(e, "Document analysis answer from " + response.url + " is not JSON: ");
    }
}

// Anything outside 200 to 299 throws, including a 3xx, which arrives here as an ordinary response
// because redirects are not followed.
void check_status(const net::HttpResponse& response) {
    if (response.status >= 200 && response.status < 300) return;
    Value body;
    // An error page that is not JSON must not hide the HTTP status, so the parse failure is
    // dropped and body stays null.
    try {
        body = json::loads(response.body);
    } catch (const std::exception&) {
    }
    throw HttpResponseError("Document analysis request to " + response.url + " failed with HTTP " +
                            std::to_string(response.status) + ": " + error_text(body));
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required:
// begin_analyze_document calls shared_from_this, which throws on an object no shared_ptr owns.
std::shared_ptr<DocumentIntelligenceClient> DocumentIntelligenceClient::create(std::string endpoint,
                                                                               AzureKeyCredential credential,
                                                                               ClientOptions options) {
    return std::shared_ptr<DocumentIntelligenceClient>(
        new DocumentIntelligenceClient(std::move(endpoint), std::move(credential), std::move(options)));
}

DocumentIntelligenceClient::DocumentIntelligenceClient(std::string endpoint, AzureKeyCredential credential,
                                                       ClientOptions options)
    : endpoint_(std::move(endpoint)), credential_(std::move(credential)), options_(std::move(options)) {
    net::require_http_url(endpoint_);
    while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
    net::HttpClientOptions http;
    // No limit on the whole call, so a large upload is not cut off while data moves; each request
    // sets its idle timeout from read_timeout instead.
    http.timeout = 0;
    http.connect_timeout = options_.connect_timeout;
    http.max_redirects = 0;
    http.follow_redirects = false;  // the key must not follow a redirect elsewhere
    http_ = std::make_unique<net::HttpClient>(http);
}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
DocumentIntelligenceClient::~DocumentIntelligenceClient() = default;

AnalyzeDocumentPoller DocumentIntelligenceClient::begin_analyze_document(const std::string& model_id,
                                                                         const AnalyzeDocumentRequest& request,
                                                                         const std::vector<std::string>& features) {
    std::string url = endpoint_ + "/documentintelligence/documentModels/" + net::url_encode(model_id) +
                      ":analyze?api-version=" + std::string(API_VERSION);
    if (!features.empty()) {
        std::vector<std::string> encoded;
        // Names are encoded one by one and joined afterwards, so the separating commas stay
        // literal: {"a", "b"} gives "&features=a,b".
        for (const auto& f : features) encoded.push_back(net::url_encode(f));
        url += "&features=" + text::join(encoded, ",");
    }
    net::HttpRequest post;
    post.method = "POST";
    post.url = url;
    post.headers = {{kKeyHeader, credential_.key}, {"Content-Type", "application/json"}};
    // Base64 adds about a third: a 3 MB document becomes a body of about 4 MB, held in memory
    // beside the original.
    post.body = json::dumps(Value{{"base64Source", digest::base64_encode(request.bytes_source)}});
    post.idle_timeout = options_.read_timeout;
    net::HttpResponse response = http_->request(post);
    check_status(response);
    std::string operation = response.header("operation-location");
    if (operation.empty())
        throw HttpResponseError("Document analysis answer from " + response.url + " names no Operation-Location");
    // The URL comes from the answer and each poll sends the key to it, so its origin is checked
    // before a poller can exist.
    if (net::url_origin(operation) != net::url_origin(endpoint_))
        throw ValueError("Document analysis operation " + net::redact_url(operation) +
                         " is not on the endpoint's host; the key is not sent there");
    return AnalyzeDocumentPoller(shared_from_this(), operation, net::retry_after_seconds(response.header("retry-after")));
}

// retry_after must not be null. It is written only once the status check has passed.
Value DocumentIntelligenceClient::get_operation(const std::string& url, double* retry_after) {
    net::HttpRequest get;
    get.url = url;
    get.headers = {{kKeyHeader, credential_.key}};
    get.idle_timeout = options_.read_timeout;
    net::HttpResponse response = http_->request(get);
    check_status(response);
    *retry_after = net::retry_after_seconds(response.header("retry-after"));
    return parse_body(response);
}

AnalyzeDocumentPoller::AnalyzeDocumentPoller(std::shared_ptr<DocumentIntelligenceClient> client,
                                             std::string operation_url, double first_wait)
    : client_(std::move(client)), operation_url_(std::move(operation_url)), first_wait_(first_wait) {}

AnalyzeResult AnalyzeDocumentPoller::result() {
    const ClientOptions& options = client_->options_;
    // The clock starts when result() is called, not at submission, and a steady clock ignores
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.deadline_seconds);
    double wait = first_wait_;
    for (;;) {
        // A negative wait means no usable Retry-After. With bounds 1 and 5, a wait of -1 or 0.2
        // gives 1, 3 stays 3, and 60 gives 5.
        double pause = std::min(std::max(wait < 0 ? options.min_poll_seconds : wait, options.min_poll_seconds),
                                options.max_poll_seconds);
        // Checked before sleeping: with 1800 seconds allowed, 1797 gone and a pause of 5 due, it
        // gives up at once instead of sleeping past the deadline.
        if (std::chrono::steady_clock::now() + std::chrono::duration<double>(pause) > deadline)
            throw TimeoutError("Document analysis did not finish within " +
                               std::to_string(static_cast<long long>(options.deadline_seconds)) + " seconds");
        if (options.sleep) options.sleep(pause);
        else pause_unless_cancelled(pause, "Document analysis");
        // Each poll overwrites wait, so the next pause follows the latest answer.
        Value status = client_->get_operation(operation_url_, &wait);
        std::string state = status.is_object() && status.value("status", Value("")).is_string()
                                ? status.value("status", "")
                                : "";
        // Lowercasing lets "notStarted" match the literal below. A missing or non-string status is
        // "" here and ends as an unknown status.
        state = text::lower(state);
        if (state == "succeeded") {
            if (!status.contains("analyzeResult") || !status["analyzeResult"].is_object())
                throw HttpResponseError("Document analysis succeeded without an analyzeResult");
            // Moved out to spare a copy of a possibly large result; status is not used again.
            return AnalyzeResult(std::move(status["analyzeResult"]));
        }
        if (state == "failed" || state == "canceled")
            throw HttpResponseError("Document analysis " + state + ": " + error_text(status));
        // Only these two states continue the loop; an unfamiliar one fails now rather than polling
        // until the deadline.
        if (state != "running" && state != "notstarted")
            throw HttpResponseError("Document analysis answered an unknown status '" + state + "'");
    }
}

}  // namespace zanth_tessel::azure_docintel
