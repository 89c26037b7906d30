/*
 * Runs a PDF extraction against a remote HTTP service. The calls build on each other: upload
 * registers an asset and sends its bytes, submit starts a job on the asset's id and returns a
 * location, get_job_result polls that location until the job ends, and get_content fetches the
 * address found in the result. The bearer token is requested the first time a call needs it and
 * then shared through token_. Requests that carry the token go only to the origin of
 * config_.base_url, while the presigned upload and download addresses get no credentials. Replies
 * are read through checking helpers that turn a bad shape into a ServiceApiError.
 */
#include "platform/adobe_pdf_services/pdf_services.hpp"

#include <chrono>
#include <optional>
#include <cstdlib>
#include <thread>

#include "net/http_client.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "support/cancellation.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace zanth_tessel::adobe_pdf_services {
namespace {

// Names and values are both percent-encoded, so a "&" or "=" inside a secret cannot break the form
// apart. A space becomes %20 rather than "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + net::url_encode(k) + "=" + net::url_encode(v);
    return out;
}

// The service's own words for a refusal, never anything of the request.
std::string error_text(const std::string& body) {
    // Runs while another error is being reported, so a body that cannot be parsed must not throw:
    // it falls through to the fixed text at the end.
    try {
        Value v = json::loads(body);
        if (v.is_object()) {
            // Accepts both shapes, {"error": {"code": ..., "message": ...}} and the same fields at
            // the top level. Either way `error` is an object, which value() requires.
            const Value& error = v.contains("error") && v["error"].is_object() ? v["error"] : v;
            // The type is checked before the string is read, so a numeric code counts as absent
            // and the message is still used.
            std::string code = error.value("code", Value("")).is_string() ? error.value("code", "") : "";
            std::string message = error.value("message", Value("")).is_string() ? error.value("message", "") : "";
            // Bounds how much of the service's text ends up in an exception.
            if (message.size() > 500) message.resize(500);
            if (!code.empty() || !message.empty()) return code.empty() ? message : "(" + code + ") " + message;
        }
    } catch (const std::exception&) {
    }
    return "no error details";
}

const char* type_name(const Value& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_array()) return "a list";
    return "a mapping";
}

// Every field of a reply is read through these: a reply that is not a JSON mapping, or a field
// that is missing or of another type, is a ServiceApiError naming the reply and the field.
Value reply_object(const std::string& body, std::string_view reply) {
    // Declared outside the try block so that only the parsing is translated to ServiceApiError;
    // the shape check follows it.
    Value v;
    try {
        v = json::loads(body);
    } catch (const JSONDecodeError& e) {
        throw ServiceApiError(std::string(reply) + " is not JSON: " + e.message());
    }
    if (!v.is_object()) throw ServiceApiError(std::string(reply) + " is " + type_name(v) + ", not a mapping");
    return v;
}

// Returns nullptr for a missing or null field and throws for a value of another kind. The pointer
// refers into `object`, so the object must outlive its use.
const Value* optional_field(const Value& object, std::string_view key, bool (Value::*is_kind)() const noexcept,
                            std::string_view kind, std::string_view reply) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!((*it).*is_kind)())
        throw ServiceApiError(std::string(reply) + ": '" + std::string(key) + "' is " + type_name(*it) + ", not " +
                              std::string(kind));
    return &*it;
}

std::optional<std::string> optional_string(const Value& object, std::string_view key, std::string_view reply) {
    const Value* v = optional_field(object, key, &Value::is_string, "a string", reply);
    // Copies the string out, so the result stays valid when `object` was a temporary, as it is in
    // token().
    return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::string required_string(const Value& object, std::string_view key, std::string_view reply) {
    std::optional<std::string> v = optional_string(object, key, reply);
    if (!v) throw ServiceApiError(std::string(reply) + " holds no '" + std::string(key) + "'");
    return std::move(*v);
}

// Returns a reference into `object`, unlike required_string, so the caller has to keep the parsed
// reply alive.
const Value& required_object(const Value& object, std::string_view key, std::string_view reply) {
    const Value* v = optional_field(object, key, &Value::is_object, "a mapping", reply);
    if (!v) throw ServiceApiError(std::string(reply) + " holds no '" + std::string(key) + "'");
    return *v;
}

}  // namespace

PDFServices::PDFServices(ServicePrincipalCredentials credentials, ClientConfig config)
    : credentials_(std::move(credentials)), config_(std::move(config)) {
    // Checked before anything else, so a client is never built on an address that is not http or
    // https. Trailing slashes are then cut because the calls append paths that begin with "/".
    net::require_http_url(config_.base_url);
    while (!config_.base_url.empty() && config_.base_url.back() == '/') config_.base_url.pop_back();
    net::HttpClientOptions http;
    http.timeout = 0;
    http.connect_timeout = config_.connect_timeout;
    http.follow_redirects = false;  // credentials never follow a redirect
    http_ = std::make_unique<net::HttpClient>(http);
}

// Defined here, where http_client.hpp is included, so that HttpClient is a complete type when
// http_ is destroyed.
PDFServices::~PDFServices() = default;

// The first call trades the client id and secret for a token; later calls return the stored one.
// token_ is set only after the answer has passed its checks, so a failed attempt leaves it empty
// and the next call asks again.
const std::string& PDFServices::token() {
    if (!token_.empty()) return token_;
    net::HttpRequest request;
    request.method = "POST";
    request.url = config_.base_url + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_encode({{"client_id", credentials_.client_id}, {"client_secret", credentials_.client_secret}});
    request.secrets = {credentials_.client_secret};
    request.idle_timeout = config_.read_timeout;
    net::HttpResponse response = http_->request(request);
    if (!response.ok())
        throw ServiceApiError("PDF Services refused the credentials (HTTP " + std::to_string(response.status) +
                              "): " + net::remove_credentials(error_text(response.body), request));
    // Names the answer in the messages of both helpers, for example "PDF Services token answer
    // holds no 'access_token'".
    constexpr std::string_view reply = "PDF Services token answer";
    token_ = required_string(reply_object(response.body, reply), "access_token", reply);
    return token_;
}

// Sends one authorised request and returns the parsed answer. When `location` is not null it
// receives the Location header, which is how submit learns where to poll.
Value PDFServices::call_json(const std::string& method, const std::string& url, const std::string& body,
                             std::string* location) {
    if (net::url_origin(url) != net::url_origin(config_.base_url))
        throw ValueError("PDF Services address " + net::redact_url(url) +
                         " is not on the service's host; credentials are not sent there");
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token()}, {"x-api-key", credentials_.client_id}};
    // Content-Type is sent only along with a body.
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body;
    }
    request.idle_timeout = config_.read_timeout;
    net::HttpResponse response = http_->request(request);
    if (!response.ok())
        throw ServiceApiError("PDF Services call to " + response.url + " failed with HTTP " +
                              std::to_string(response.status) + ": " + net::remove_credentials(error_text(response.body), request));
    if (location != nullptr) *location = response.header("location");
    // An empty body counts as an empty mapping: submit, which needs just the header, still works,
    // while upload fails with a message naming the missing field.
    return response.body.empty() ? Value::object() : reply_object(response.body, "PDF Services answer from " + response.url);
}

// Works in two steps: a POST registers the media type and returns an id and an address, then a PUT
// sends the bytes to that address. Both fields are read before the PUT, so an incomplete answer
// fails before any content is sent.
Asset PDFServices::upload(const std::string& input_stream, std::string_view mime_type) {
    Value answer = call_json("POST", config_.base_url + "/assets",
                             json::dumps(Value{{"mediaType", std::string(mime_type)}}), nullptr);
    constexpr std::string_view reply = "PDF Services asset answer";
    std::string asset_id = required_string(answer, "assetID", reply);
    // The presigned address carries its own authorisation: none of ours goes with it.
    net::HttpRequest put;
    put.method = "PUT";
    put.url = required_string(answer, "uploadUri", reply);
    put.headers = {{"Content-Type", std::string(mime_type)}};
    put.body = input_stream;
    put.idle_timeout = config_.read_timeout;
    net::HttpResponse response = http_->request(put);
    if (!response.ok())
        throw ServiceApiError("PDF Services upload to " + response.url + " failed with HTTP " +
                              std::to_string(response.status));
    // The asset has an id for submit but no download address; that comes with the job result.
    return {std::move(asset_id), ""};
}

std::string PDFServices::submit(const ExtractPDFJob& job) {
    const ExtractPDFParams& p = job.extract_pdf_params;
    Value payload = {{"assetID", job.input_asset.asset_id},
                     {"elementsToExtract", p.elements_to_extract},
                     {"elementsToExtractRenditions", p.elements_to_extract_renditions},
                     {"tableOutputFormat", p.table_structure_type},
                     {"getStylingInfo", p.styling_info},
                     {"addCharInfo", p.add_char_info}};
    std::string location;
    // The JSON answer is ignored, since the job is identified by the Location header alone. An
    // empty location is refused here rather than at the first poll.
    call_json("POST", config_.base_url + "/operation/extractpdf", json::dumps(payload), &location);
    if (location.empty()) throw ServiceApiError("PDF Services job answer names no location");
    return location;
}

// Polls until the job is done, has failed or runs out of time. The first request goes out without
// a pause, and the deadline is tested only between requests, so even a very short one allows one
// status check.
JobResponse PDFServices::get_job_result(const std::string& location) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(config_.deadline_seconds);
    // A negative value means the server gave no waiting time, and the minimum interval is used
    // instead.
    double wait = -1;
    for (bool first = true;; first = false) {
        if (!first) {
            // Keeps the server's hint within the configured limits. With limits of 2 and 60
            // seconds, a hint of 0 waits 2, a hint of 10 waits 10 and a hint of 300 waits 60.
            double pause = std::min(std::max(wait < 0 ? config_.min_poll_seconds : wait, config_.min_poll_seconds),
                                    config_.max_poll_seconds);
            // Gives up as soon as the next pause would pass the deadline, instead of sleeping
            // first and failing afterwards.
            if (std::chrono::steady_clock::now() + std::chrono::duration<double>(pause) > deadline)
                throw TimeoutError("PDF Services job did not finish within " +
                                   std::to_string(static_cast<long long>(config_.deadline_seconds)) + " seconds");
            // A configured sleep function replaces the cancellable pause entirely, so it alone
            // decides whether the wait can be interrupted.
            if (config_.sleep) config_.sleep(pause);
            else pause_unless_cancelled(pause, "PDF extraction");
        }
        // The location comes from the caller, so it is compared with the service's origin before
        // the token is attached.
        if (net::url_origin(location) != net::url_origin(config_.base_url))
            throw ValueError("PDF Services job location " + net::redact_url(location) +
                             " is not on the service's host; credentials are not sent there");
        net::HttpRequest request;
        request.url = location;
        request.headers = {{"Authorization", "Bearer " + token()}, {"x-api-key", credentials_.client_id}};
        request.idle_timeout = config_.read_timeout;
        net::HttpResponse response = http_->request(request);
        if (!response.ok())
            throw ServiceApiError("PDF Services job status from " + response.url + " failed with HTTP " +
                                  std::to_string(response.status) + ": " + net::remove_credentials(error_text(response.body), request));
        wait = net::retry_after_seconds(response.header("retry-after"));
        constexpr std::string_view reply = "PDF Services job status";
        // Must stay a named local: `resource` below is a reference into it.
        const Value status = reply_object(response.body, reply);
        // A missing or null status becomes "" and ends in the unknown status error below, so the
        // loop goes on only for "in progress".
        const std::string state = optional_string(status, "status", reply).value_or("");
        if (state == "done") {
            const Value& resource = required_object(status, "resource", reply);
            std::string download = required_string(resource, "downloadUri", reply);
            return JobResponse(
                ExtractPDFResult({optional_string(resource, "assetID", reply).value_or(""), std::move(download)}));
        }
        if (state == "failed") throw ServiceApiError("PDF Services job failed: " + net::remove_credentials(error_text(response.body), request));
        if (state != "in progress") throw ServiceApiError("PDF Services job answered an unknown status '" + state + "'");
    }
}

// Takes the asset of a finished job; one returned by upload has no address to fetch. The body is
// moved into the result, so a large file is not copied at that point.
StreamAsset PDFServices::get_content(const Asset& asset) {
    net::HttpRequest request;
    request.url = asset.download_uri;  // presigned: no credentials of ours
    request.idle_timeout = config_.read_timeout;
    net::HttpResponse response = http_->request(request);
    if (!response.ok())
        throw ServiceApiError("PDF Services download from " + response.url + " failed with HTTP " +
                              std::to_string(response.status));
    return StreamAsset(std::move(response.body));
}

}  // namespace zanth_tessel::adobe_pdf_services
