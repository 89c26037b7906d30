/*
 * Turns a scrape into one authenticated POST and unwraps the reply. The options feed both the JSON
 * body and the time limit, and limits() uses the same timeout helper, so it reports what scrape
 * runs under. Failures surface as FirecrawlError, with credentials removed from any text taken
 * from the reply.
 */
#include "platform/firecrawl/firecrawl.hpp"

#include "net/url.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace firecrawl {

namespace net = zanth_tessel::net;
namespace json = zanth_tessel::json;

std::string camel_case(const std::string& name) {
    std::string out;
    bool upper = false;
    for (char c : name) {
        // A leading underscore is kept, later ones are dropped and raise the next character:
        // "_a_b" gives "_aB", and "a__b" gives "aB".
        if (c == '_' && !out.empty()) {
            upper = true;
            continue;
        }
        out += upper ? zanth_tessel::text::ascii_upper(c) : c;
        upper = false;
    }
    return out;
}

Firecrawl::Firecrawl(std::string api_key, std::string api_url, std::size_t max_body_bytes)
    : api_key_(std::move(api_key)), api_url_(std::move(api_url)), http_([max_body_bytes] {
          net::HttpClientOptions options;
          options.timeout = DEFAULT_REQUEST_TIMEOUT;
          options.max_body_bytes = max_body_bytes;
          return options;
      }()) {
    net::require_http_url(api_url_);
}

namespace {

// The whole-call limit of a scrape: the service answers within its own "timeout" (milliseconds)
// or reports the overrun, so twice that leaves room for queueing and the reply.
double request_timeout(const Value& options) {
    // A timeout of 30000 ms gives 60 seconds. Zero, negative or non-numeric values fall back to
    // the default.
    if (options.is_object() && options.contains("timeout") && options["timeout"].is_number()) {
        double ms = options["timeout"].get<double>();
        if (ms > 0) return 2 * ms / 1000;
    }
    return DEFAULT_REQUEST_TIMEOUT;
}

}  // namespace

zanth_tessel::net::TransferLimits Firecrawl::limits(const Value& options) const {
    net::HttpRequest request;
    request.timeout = request_timeout(options);
    return http_.limits(request);
}

Value Firecrawl::scrape(const std::string& url, const Value& options) {
    Value body{{"url", url}};
    // Options are written after the url, so an option named "url" replaces the argument.
    if (options.is_object())
        for (const auto& [key, value] : options.items()) body[camel_case(key)] = value;
    net::HttpRequest request;
    request.method = "POST";
    request.url = net::join_url(api_url_, "/v2/scrape");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_}};
    request.body = json::dumps(body);
    request.timeout = request_timeout(options);
    auto reply = http_.request(request);
    Value parsed;
    try {
        parsed = json::loads(reply.body);
    } catch (const zanth_tessel::ValueError&) {
        // On a failed status the HTTP reason says more than an unreadable body, so the JSON
        // complaint is kept for successful replies.
        if (reply.ok()) throw FirecrawlError(reply.status, "reply is not JSON");
        throw FirecrawlError(reply.status, net::remove_credentials(reply.reason, request));
    }
    // The service's own words, less anything of the request it echoes (the key above all).
    auto message = [&] {
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
            return net::remove_credentials(parsed["error"].get<std::string>(), request);
        return reply.ok() ? std::string("unsuccessful scrape") : net::remove_credentials(reply.reason, request);
    };
    if (!reply.ok()) throw FirecrawlError(reply.status, message());
    // A 2xx status is not enough: a missing or false "success", or "data" that is not an object,
    // also throws, carrying that 2xx status.
    if (!parsed.is_object() || parsed.value("success", false) != true || !parsed.contains("data") ||
        !parsed["data"].is_object())
        throw FirecrawlError(reply.status, message());
    return parsed["data"];
}

}  // namespace firecrawl
