#pragma once
// A crawl request and what comes back for it: a Response, or a Failure for the errback.
// Callbacks return lazy Generator<Request> sequences; the engine pulls them and schedules each
// request they produce. The engine keeps its own bookkeeping in the meta ("depth",
// "redirect_times", "retry_times", "redirect_urls") as the framework does.
#include <functional>
#include <memory>
#include <string>

#include "net/crawl/headers.hpp"
#include "support/generator.hpp"
#include "support/value.hpp"

namespace zanth_tessel::net::crawl {

class Response;
struct Failure;
class Request;

using Callback = std::function<Generator<Request>(Response&)>;
using Errback = std::function<Task(const Failure&)>;

class Request {
public:
    Request() = default;
    explicit Request(std::string url, Callback callback = {}) : url(std::move(url)), callback(std::move(callback)) {}

    std::string url;
    std::string method = "GET";
    Headers headers;
    std::string body;
    Value meta = Value::object();
    Callback callback;  // empty: the spider's parse
    Errback errback;
    bool dont_filter = false;
    int priority = 0;
};

// A failed download: the request, the error kind (a Python exception name such as
// "TimeoutError", "ConnectionRefusedError", "DNSLookupError", "HttpError", "IgnoreRequest") and
// its message; `response` is set for an HTTP error status.
struct Failure {
    Request request;
    std::string kind;
    std::string message;
    std::shared_ptr<const Response> response;
};

}  // namespace zanth_tessel::net::crawl
