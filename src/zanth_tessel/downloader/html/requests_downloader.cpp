/*
 * Fetches one web page over HTTP and writes it to disk as a JSON record. A download call settles
 * its timeout, proxies and retry budget first, takes a copy of the session under the mutex, and
 * then sends, checks, converts and saves without holding the lock. The mutex guards the retry
 * count, the session and the sleep hook, which can change after construction; the default timeout
 * and proxies are set once and read without it. A failure while fetching or saving is logged with
 * the redacted URL and then passed on to the caller.
 */
#include "zanth_tessel/downloader/html/requests_downloader.hpp"

#include <filesystem>

#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/downloader/requests_client_options.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace zanth_tessel::downloader::html {

namespace {

constexpr std::string_view kLoggerName = "zanth_tessel.downloader.html.requests_downloader";

// A proxies option: an object of scheme -> URL strings, or null.
std::optional<Proxies> proxies_from(const Value& value) {
    // Null is an explicit "no proxies": download() falls back to the constructor's proxies only
    // when the key is absent.
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) throw TypeError("proxies must be a mapping of scheme to proxy URL or None");
    Proxies out;
    for (const auto& [scheme, url] : value.items()) {
        if (!url.is_string()) throw TypeError("proxies: the proxy of '" + scheme + "' must be a string");
        out[scheme] = url.get<std::string>();
    }
    return out;
}

// Null gives nullopt, so a call can switch off the constructor's timeout for itself; a value of
// another type than number is refused instead of converted.
std::optional<double> timeout_from(const Value& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) throw TypeError("timeout must be a number of seconds or None");
    return value.get<double>();
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order listed here.
// session_ must stay declared after max_body_bytes_, because create_session_with_retry reads that
// field.
RequestsDownloader::RequestsDownloader(int max_retries, std::optional<double> timeout, std::optional<Proxies> proxies,
                                       std::size_t max_body_bytes)
    : timeout_(timeout),
      proxies_(std::move(proxies)),
      max_body_bytes_(max_body_bytes),
      logger_(zanth_core::LoggerManager().get_logger(std::string(kLoggerName))),
      max_retries_(max_retries),
      session_(create_session_with_retry(max_retries)) {}

RequestsDownloader::Session RequestsDownloader::create_session_with_retry(int max_retries) const {
    net::HttpClientOptions options = requests_client_options();
    options.cookies = true;
    options.max_body_bytes = max_body_bytes_;
    Session session;
    session.client = std::make_shared<net::HttpClient>(options);
    // The total counts retries, not requests: with 3, a page that keeps answering 503 is requested
    // four times at most.
    session.policy.total = max_retries;
    session.policy.status_forcelist = {429, 500, 502, 503, 504};
    session.policy.allowed_methods = {"GET", "HEAD"};
    session.policy.backoff_factor = 1;
    return session;
}

int RequestsDownloader::max_retries() const {
    std::lock_guard lock(mutex_);
    return max_retries_;
}

// Hands out shared ownership, so the client a caller holds stays alive when a later download()
// replaces the session.
std::shared_ptr<const net::HttpClient> RequestsDownloader::session() const {
    std::lock_guard lock(mutex_);
    return session_.client;
}

void RequestsDownloader::set_sleep(std::function<void(double)> sleep) {
    std::lock_guard lock(mutex_);
    sleep_ = std::move(sleep);
}

Value RequestsDownloader::settings() const {
    Value proxies = nullptr;
    if (proxies_) {
        proxies = Value::object();
        for (const auto& [scheme, url] : *proxies_) proxies[scheme] = net::redact_url(url);
    }
    // A request carrying just the default timeout, used to ask the client which limits would
    // apply; a timeout given to a single download() does not show here.
    net::HttpRequest request;
    request.idle_timeout = timeout_;
    // max_retries() and session() each lock mutex_, which is not recursive, so settings() must not
    // be called with it held.
    return Value{{"max_retries", max_retries()},
                 {"timeout", timeout_ ? Value(*timeout_) : Value(nullptr)},
                 {"proxies", proxies},
                 {"max_body_bytes", max_body_bytes_},
                 {"transfer_limits", transfer_limits_settings(session()->limits(request))}};
}

Value RequestsDownloader::convert_to_json(const std::string& url, std::string html_content,
                                          std::string_view content_type) const {
    model::ElementMetadata metadata(utils::without_user_info(url), std::string(model::element_metadata::HTML),
                                    time::local_now());
    return Value{{"element_metadata", metadata.to_dict()},
                 {"content", loader::PageText::decode(std::move(html_content), content_type)}};
}

void RequestsDownloader::cleanup_file_on_error(const std::optional<std::string>& saved_path) const {
    if (!saved_path || !std::filesystem::exists(*saved_path)) return;
    // The error_code form keeps a failed delete from throwing and hiding the error being handled.
    // remove() also returns false for a file that is already gone, hence the test of ec before
    // warning.
    std::error_code ec;
    if (!std::filesystem::remove(*saved_path, ec) && ec)
        logger_->warning("Failed to delete file %s: %s", *saved_path, ec.message());
}

std::vector<std::string> RequestsDownloader::download(const std::string& source, const std::string& output,
                                                      const Kwargs& kwargs) {
    std::optional<double> timeout = kwargs.contains("timeout") ? timeout_from(kwargs.get("timeout")) : timeout_;
    std::optional<Proxies> proxies = kwargs.contains("proxies") ? proxies_from(kwargs.get("proxies")) : proxies_;
    Session session;
    {
        // The lock covers just the choice of session, so a slow transfer does not block other
        // calls.
        std::lock_guard lock(mutex_);
        if (kwargs.contains("max_retries")) {
            Value requested = kwargs.get("max_retries");
            if (!requested.is_number_integer()) throw TypeError("max_retries must be an integer");
            int budget = requested.get<int>();
            // Rebuilding drops the old client with its connections and cookies, so it is done only
            // on a real change. Built with 3, a call with 5 rebuilds; a second call with 5, or one
            // without the option, keeps that session.
            if (budget != max_retries_) {
                max_retries_ = budget;
                session_ = create_session_with_retry(budget);
            }
        }
        // The copy shares the client but owns its policy, so the sleep hook and the on_wait
        // callback set below stay out of session_.
        session = session_;
        session.policy.sleep = sleep_;
    }
    // Captures the logger by value, not this; the text goes in as an argument, so a percent sign
    // in it is not read as a format.
    session.policy.on_wait = [logger = logger_](const std::string& what) { logger->warning("%s", what); };

    std::string shown = net::redact_url(source);
    std::optional<std::string> saved_path;
    try {
        logger_->info("Downloading HTML content from: %s", shown);
        net::HttpRequest request;
        request.url = source;
        request.idle_timeout = timeout;
        if (proxies)
            for (const auto& [scheme, url] : *proxies) request.proxies.emplace_back(scheme, url);
        net::HttpResponse response = net::send_with_retry(*session.client, request, session.policy);
        // Must come before the conversion, or an error page would be saved as if it were the
        // content.
        net::requests::raise_for_status(response);
        Value record = convert_to_json(source, std::move(response.body), response.header("content-type"));
        std::string stem = utils::generate_filename_from_url(utils::without_user_info(source));
        saved_path = zanth_tessel::utils::save_to_json(record, output, stem);
        logger_->info("Successfully downloaded HTML content from: %s", shown);
        return {*saved_path};
    } catch (const std::exception& error) {
        // saved_path is set only once save_to_json has returned, so a failed fetch or conversion
        // has nothing to delete here.
        cleanup_file_on_error(saved_path);
        logger_->error("Failed to download HTML content from %s: %s", shown, error.what());
        throw;
    }
}

}  // namespace zanth_tessel::downloader::html
