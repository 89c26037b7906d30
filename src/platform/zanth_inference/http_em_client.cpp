#include "platform/zanth_inference/http_em_client.hpp"

#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_inference {

namespace {
zanth_tessel::json::DumpOptions unicode_text() {
    zanth_tessel::json::DumpOptions options;
    options.ensure_ascii = false;
    return options;
}
}  // namespace


namespace net = zanth_tessel::net;
using zanth_tessel::Value;

HttpEMClient::HttpEMClient(std::string provider, const zanth_tessel::Kwargs& kwargs)
    : provider_(std::move(provider)) {
    net::HttpClientOptions options;
    options.timeout = settings::number(kwargs, "timeout", 30.0);
    http_ = std::make_shared<net::HttpClient>(options);
    retry_.max_attempts = static_cast<int>(std::max(1L, settings::integer(kwargs, "max_retries", 3)));
    retry_.retry_on = net::is_transient_http_error;
}

Value HttpEMClient::post(const std::string& url, const Value& body, const net::Headers& headers) {
    std::string text = zanth_tessel::json::dumps(body, unicode_text());
    net::HttpResponse response = net::with_retry(retry_, [&] {
        net::HttpResponse reply = http_->post_json(url, text, headers);
        net::HttpClient::check(reply);
        return reply;
    });
    try {
        return zanth_tessel::json::loads(response.body);
    } catch (const zanth_tessel::ValueError&) {
        malformed("not JSON");
    }
}

void HttpEMClient::malformed(const std::string& what) const {
    throw zanth_tessel::ValueError(provider_ + " embedding reply: " + what);
}

std::vector<float> read_embedding(const Value& array, const HttpEMClient& client) {
    if (!array.is_array() || array.empty()) client.malformed("an embedding is not a non-empty array");
    std::vector<float> out;
    out.reserve(array.size());
    for (const auto& x : array) {
        if (!x.is_number()) client.malformed("an embedding holds a value that is not a number");
        out.push_back(x.get<float>());
    }
    return out;
}

}  // namespace zanth_inference
