/*
 * Talks to a web-search service over HTTP in two steps: a token exchange, then page requests that
 * carry the access token it returned. authenticate() has to succeed before fetch_web_page(),
 * because the stored access token is what links the two. Both POST JSON, pass the reply through
 * HttpClient::check and parse its body, so a failure at any of these points leaves as an
 * exception. make() turns loosely typed values into a checked request record.
 */
#include "platform/vetrasearch/web_search_client.hpp"

#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace vetrasearch {

namespace net = zanth_tessel::net;
namespace json = zanth_tessel::json;

GetWebPageRequest GetWebPageRequest::make(const Value& source, const Value& return_html, const Value& json_schema) {
    std::string problems;
    // Problems are gathered, not thrown one by one: an empty source with a return_html of 1 gives
    // "source: must be a non-empty string; return_html: must be a boolean" in a single error.
    auto fail = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
    if (!source.is_string() || source.get<std::string>().empty()) fail("source: must be a non-empty string");
    if (!return_html.is_boolean()) fail("return_html: must be a boolean");
    if (!json_schema.is_null() && !json_schema.is_object()) fail("json_schema: must be an object or None");
    if (!problems.empty()) throw zanth_tessel::ValidationError("GetWebPageRequest: " + problems);
    return {source.get<std::string>(), return_html.get<bool>(), json_schema};
}

Value GetWebPageRequest::to_json() const {
    return Value{{"source", source}, {"return_html", return_html}, {"json_schema", json_schema}};
}

WebSearchClient::WebSearchClient(std::string base_url, std::size_t max_body_bytes)
    : base_url_(std::move(base_url)), http_([max_body_bytes] {
          net::HttpClientOptions options;
          options.timeout = 0;  // the caller's time-out, else the idle limit and the least rate
          options.max_body_bytes = max_body_bytes;
          return options;
      }()) {}

void WebSearchClient::authenticate(const std::string& token, std::optional<double> timeout) {
    net::HttpRequest http;
    http.method = "POST";
    http.url = net::join_url(base_url_, "/auth/token");
    http.headers = {{"Content-Type", "application/json"}};
    http.body = json::dumps(Value{{"token", token}});
    http.idle_timeout = timeout;
    http.secrets = {token};
    auto reply = net::HttpClient::check(http_.request(http));
    Value body = json::loads(reply.body);
    if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
        throw zanth_tessel::ValueError("Authentication reply without an access token from " +
                                       net::redact_url(base_url_));
    // Assigned last, so a sign-in that fails leaves an earlier access token in place.
    access_token_ = body["access_token"].get<std::string>();
}

Value WebSearchClient::fetch_web_page(const GetWebPageRequest& request, std::optional<double> timeout) {
    if (access_token_.empty()) throw zanth_tessel::RuntimeError("WebSearchClient: authenticate() first");
    net::HttpRequest http;
    http.method = "POST";
    http.url = net::join_url(base_url_, "/web/page");
    http.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + access_token_}};
    http.body = json::dumps(request.to_json());
    http.idle_timeout = timeout;
    auto reply = net::HttpClient::check(http_.request(http));
    return json::loads(reply.body);
}

// Asks the client about a request that is never sent. It sets idle_timeout alone, the one limit
// the calls above set per request, so the answer matches theirs.
zanth_tessel::net::TransferLimits WebSearchClient::limits(std::optional<double> timeout) const {
    net::HttpRequest http;
    http.idle_timeout = timeout;
    return http_.limits(http);
}

}  // namespace vetrasearch
