/*
 * Maps the http and https schemes to objects that shape the outgoing request in prepare and
 * interpret the reply in finish. HandlerTable::from_settings builds the mapping, and for_request
 * and browser_for then only look it up. The base class passes both directions through unchanged,
 * while ZyteApiHandler swaps in a POST to its endpoint and unpacks a JSON answer. Handlers keep
 * nothing between prepare and finish, so finish is given the request again.
 */
#include "net/crawl/download_handlers.hpp"

#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_tessel::net::crawl {

namespace {

constexpr std::string_view kPlainNames[] = {"scrapy.core.downloader.handlers.http.HTTPDownloadHandler",
                                            "scrapy.core.downloader.handlers.http11.HTTP11DownloadHandler",
                                            "scrapy.core.downloader.handlers.http.HTTP11DownloadHandler"};
constexpr std::string_view kZyteName = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
constexpr std::string_view kBrowserName = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

DownloadHandler::Setup DownloadHandler::prepare(const Request& request, const Settings&) const {
    return {request.url, request.method, request.body, request.headers, ""};
}

DownloadHandler::Outcome DownloadHandler::finish(const Request&, int status, Headers headers, std::string body) const {
    // The outcome's url stays empty here, which leaves the page's address as the request's own.
    Outcome out;
    out.status = status;
    out.headers = std::move(headers);
    out.body = std::move(body);
    return out;
}

ZyteApiHandler::ZyteApiHandler(const Settings& settings) {
    endpoint_ = settings.get_string("ZYTE_API_URL", "https://api.zyte.com/v1/");
    // A setting that is present but empty gets the default too, instead of failing the scheme test
    // below.
    if (endpoint_.empty()) endpoint_ = "https://api.zyte.com/v1/";
    auto parts = urlsplit(endpoint_);
    if (parts.scheme != "https" && !(parts.scheme == "http" && is_loopback(parts.hostname().value_or(""))))
        throw ValueError("ZYTE_API_URL must be an https address (plain http only on the loopback host): " +
                         redact_url(endpoint_));
    // A base ending in "v1" and one ending in "v1/" both become "v1/extract".
    if (endpoint_.back() != '/') endpoint_ += '/';
    endpoint_ += "extract";
    Value key = settings.get("ZYTE_API_KEY");
    // A key of another type than text counts as empty, so the environment variable is tried next.
    key_ = key.is_string() ? key.get<std::string>() : "";
    if (key_.empty()) key_ = environment_variable("ZYTE_API_KEY").value_or("");
    cookies_ = settings.get_bool("ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", false);
}

DownloadHandler::Setup ZyteApiHandler::prepare(const Request& request, const Settings&) const {
    Value params = {{"url", request.url}, {"browserHtml", true}};
    // These entries are laid over the defaults and may replace them, even url and browserHtml; a
    // value that is not an object, such as plain true, leaves the defaults alone. finish needs a
    // browserHtml text, so a request that switches it off ends as a failure.
    if (request.meta.contains("zyte_api_automap") && request.meta["zyte_api_automap"].is_object())
        for (auto it = request.meta["zyte_api_automap"].begin(); it != request.meta["zyte_api_automap"].end(); ++it)
            params[it.key()] = it.value();
    if (cookies_) params["experimental"] = {{"responseCookies", true}};
    // The key travels as the Basic user name with an empty password, hence the trailing colon.
    Setup setup{endpoint_, "POST", json::dumps(params), {}, key_ + ":"};
    setup.headers.set("Content-Type", "application/json");
    setup.headers.set("Accept", "application/json");
    return setup;
}

DownloadHandler::Outcome ZyteApiHandler::finish(const Request& request, int status, Headers, std::string body) const {
    Outcome out;
    // This status is the service's own, not the page's. A refused key would be refused for other
    // requests as well, so the failure is fatal rather than retryable.
    if (status == 401 || status == 403) {
        out.failure = {"ZyteAPIError", "The Zyte API refused the API key (HTTP " + std::to_string(status) +
                                           "); closing the crawl"};
        out.fatal = true;
        return out;
    }
    if (status == 429 || status == 503 || status == 520) {
        out.failure = {"ZyteAPIError", "Zyte API answered " + std::to_string(status) + " for " + redact_url(request.url)};
        out.retryable = true;
        return out;
    }
    // Other statuses fail this one request, with neither a retry nor an end to the crawl.
    if (status != 200) {
        out.failure = {"ZyteAPIError", "Zyte API answered " + std::to_string(status) + " for " + redact_url(request.url)};
        return out;
    }
    Value answer;
    try {
        answer = json::loads(body);
    } catch (const std::exception& e) {
        out.failure = {"ZyteAPIError", std::string("Zyte API answer is not JSON: ") + e.what()};
        return out;
    }
    if (!answer.is_object() || !answer.contains("browserHtml") || !answer["browserHtml"].is_string()) {
        out.failure = {"ZyteAPIError", "Zyte API answer has no browserHtml"};
        return out;
    }
    // The page's own status comes from inside the answer: a service reply of 200 whose statusCode
    // is 404 gives an outcome of 404. Without the field the page counts as 200.
    out.status = answer.value("statusCode", 200);
    out.url = answer.value("url", request.url);
    out.body = answer["browserHtml"].get<std::string>();
    // The HTML was taken out of a JSON text, so it is UTF-8 whatever charset the page was served
    // in.
    out.headers.set("Content-Type", "text/html; charset=utf-8");
    return out;
}

HandlerTable HandlerTable::from_settings(const Settings& settings) {
    HandlerTable table;
    // A scheme that DOWNLOAD_HANDLERS does not mention keeps this shared plain handler.
    table.plain_ = std::make_shared<DownloadHandler>();
    table.http_ = table.plain_;
    table.https_ = table.plain_;
    Value handlers = settings.get("DOWNLOAD_HANDLERS", Value::object());
    if (!handlers.is_object()) throw TypeError("DOWNLOAD_HANDLERS must be a mapping of schemes to handler names");
    // Created at the first entry that names it, so the ZYTE_API settings are checked only when
    // used, and http and https share one instance.
    std::shared_ptr<DownloadHandler> zyte;
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
        if (it.key() != "http" && it.key() != "https") continue;
        std::shared_ptr<DownloadHandler>& slot = it.key() == "http" ? table.http_ : table.https_;
        bool& browser = it.key() == "http" ? table.http_browser_ : table.https_browser_;
        browser = false;
        if (it.value().is_null()) {
            // An empty slot makes for_request return nullptr for this scheme.
            slot.reset();
            continue;
        }
        if (!it.value().is_string()) throw TypeError("a download handler must be named by a text");
        std::string name = it.value().get<std::string>();
        bool plain = false;
        for (auto p : kPlainNames) plain |= name == p;
        if (plain) {
            slot = table.plain_;
        } else if (name == kZyteName) {
            if (!zyte) zyte = std::make_shared<ZyteApiHandler>(settings);
            slot = zyte;
        } else if (name == kBrowserName) {
            // The plain handler stays in the slot for requests that do not ask for the browser;
            // the flag only lets browser_for say yes.
            slot = table.plain_;
            browser = true;
        } else {
            throw NotImplementedError("unknown download handler: " + name);
        }
    }
    return table;
}

namespace {
bool is_https(const std::string& url) {
    return url.size() >= 6 && (url.compare(0, 6, "https:") == 0 || url.compare(0, 6, "HTTPS:") == 0);
}
}  // namespace

const DownloadHandler* HandlerTable::for_request(const Request& request) const {
    return is_https(request.url) ? https_.get() : http_.get();
}

bool HandlerTable::browser_for(const Request& request) const {
    bool served = is_https(request.url) ? https_browser_ : http_browser_;
    if (!served || !request.meta.is_object() || !request.meta.contains("playwright")) return false;
    const Value& flag = request.meta["playwright"];
    // A boolean decides by its value and null means no; a value of another type, such as an
    // object, means yes.
    return flag.is_boolean() ? flag.get<bool>() : !flag.is_null();
}

}  // namespace zanth_tessel::net::crawl
