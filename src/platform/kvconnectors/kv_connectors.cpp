/*
 * Signs users in, asks whether they have an app integrated, and runs an app's named actions
 * through a connector service. Requests go through send, which adds the API key and any bearer
 * token, and parse_object then insists on a JSON object. authenticate returns the user's token
 * without storing it, so callers pass it on to user_has_integration or set it on an Action before
 * run().
 */
#include "platform/kvconnectors/kv_connectors.hpp"

#include "net/url.hpp"
#include "net/url_quote.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace kvconnectors {

namespace net = zanth_tessel::net;
namespace json = zanth_tessel::json;
using zanth_tessel::Value;

namespace {

// Callers look up members straight away, so an array or a bare value is rejected here.
Value parse_object(const net::HttpResponse& reply) {
    Value body = json::loads(reply.body);
    if (!body.is_object()) throw zanth_tessel::ValueError("Connector service reply is not an object: " + reply.url);
    return body;
}

}  // namespace

KVConnectors::KVConnectors(std::string api_key, std::string api_base_url, std::size_t max_body_bytes)
    : api_key_(std::move(api_key)), base_url_(std::move(api_base_url)), http_([max_body_bytes] {
          net::HttpClientOptions options;
          options.timeout = 0;  // a file comes back whole: bounded by the idle limit and the least rate
          options.max_body_bytes = max_body_bytes;
          return options;
      }()) {
    net::require_http_url(base_url_);
}

// An empty token, body or secret means it is left out: sign-in has no bearer token yet, and a GET
// sends no body or content type.
net::HttpResponse KVConnectors::send(const std::string& method, const std::string& path, const std::string& token,
                                     const std::string& body, const std::string& secret) {
    net::HttpRequest request;
    request.method = method;
    request.url = net::join_url(base_url_, path);
    request.headers = {{"X-API-Key", api_key_}};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body;
    }
    // The sign-in secret sits inside the JSON body, so it is also listed separately for the HTTP
    // layer to know it.
    if (!secret.empty()) request.secrets.push_back(secret);
    return net::HttpClient::check(http_.request(request));
}

// A default request gives the right answer because send sets no limits of its own on a request.
net::TransferLimits KVConnectors::limits() const { return http_.limits(net::HttpRequest{}); }

User KVConnectors::authenticate(const std::string& identifier, const std::string& secret) {
    Value body = parse_object(send("POST", "/auth/login", "", json::dumps(Value{{"identifier", identifier}, {"secret", secret}}), secret));
    // Failing here matters because send treats an empty token as none and would omit the
    // Authorization header from later calls.
    if (!body.contains("token") || !body["token"].is_string())
        throw zanth_tessel::ValueError("Sign-in reply without a token");
    return {body["token"].get<std::string>()};
}

bool KVConnectors::user_has_integration(const std::string& app, const std::string& token) {
    Value body = parse_object(send("GET", "/connectors/" + net::quote(app, "") + "/integration", token, ""));
    // A missing or non-boolean flag reads as false; a failed request or a malformed reply still
    // throws.
    return body.contains("has_integration") && body["has_integration"].is_boolean() && body["has_integration"].get<bool>();
}

Connector KVConnectors::connect(const std::string& app) { return Connector(*this, app); }

Action::Action(KVConnectors& client, std::string app, std::string name)
    : client_(client), app_(std::move(app)), name_(std::move(name)) {}

// Replaces earlier parameters rather than merging them, and returns the action so calls can be
// chained up to run().
Action& Action::params(std::map<std::string, std::string> params) {
    params_ = std::move(params);
    return *this;
}

Action& Action::token(std::string token) {
    token_ = std::move(token);
    return *this;
}

ActionResponse Action::run() {
    Value params = Value::object();
    for (const auto& [key, value] : params_) params[key] = value;
    // "id" first, as the caller built them.
    if (params_.count("id")) {
        // The map iterates in key order, so "id" has to be moved by hand: keys a, id, z are
        // rebuilt as id, a, z.
        Value ordered{{"id", params_.at("id")}};
        for (const auto& [key, value] : params_)
            if (key != "id") ordered[key] = value;
        params = ordered;
    }
    Value body = parse_object(client_.send("POST", "/connectors/" + net::quote(app_, "") + "/actions/" + net::quote(name_, ""),
                                           token_, json::dumps(Value{{"params", params}})));
    std::vector<Item> items;
    // A reply without an items array gives an empty response, not an error.
    if (body.contains("items") && body["items"].is_array()) {
        for (const auto& entry : body["items"]) {
            Item item;
            // An entry without a data object still adds an Item, with its data left unset, so
            // items keep the count and order of the reply.
            if (entry.is_object() && entry.contains("data") && entry["data"].is_object()) {
                const Value& data = entry["data"];
                // Once a data object is present, both fields must be strings; one bad entry fails
                // the whole run and no partial list is returned.
                if (!data.contains("filename") || !data["filename"].is_string() || !data.contains("file") ||
                    !data["file"].is_string())
                    throw zanth_tessel::ValueError("Connector file without a filename or content");
                // File content travels as base64 inside the JSON and is decoded here, so callers
                // receive the raw bytes.
                item.data = ConnectorFile{data["filename"].get<std::string>(),
                                          zanth_tessel::digest::base64_decode(data["file"].get<std::string>())};
            }
            items.push_back(std::move(item));
        }
    }
    return ActionResponse(std::move(items));
}

}  // namespace kvconnectors
