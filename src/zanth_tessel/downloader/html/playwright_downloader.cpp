/*
 * Renders one page in a browser and saves its HTML as a JSON record. Each download checks the URL,
 * starts a browser, navigates with retries, writes the record and releases the browser on success
 * and failure alike. The browser objects travel between these steps in a PlaywrightResources value
 * rather than in members. The virtual steps let a subclass replace the browser start, a single
 * navigation, the wait or the release without touching the retry loop.
 */
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/browser/browser.hpp"
#include "net/browser/browser_context.hpp"
#include "net/browser/browser_error.hpp"
#include "net/browser/page.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace zanth_tessel::downloader::html {

using namespace playwright_downloader;

PlaywrightDownloader::PlaywrightDownloader(bool headless, int timeout, std::string wait_until,
                                           std::optional<std::string> user_agent, int max_retries,
                                           double backoff_factor)
    : headless(headless),
      timeout(timeout),
      wait_until(std::move(wait_until)),
      user_agent(std::move(user_agent)),
      max_retries(max_retries),
      backoff_factor(backoff_factor),
      logger_(zanth_core::LoggerManager().get_logger("zanth_tessel.downloader.html.playwright_downloader")) {}

PlaywrightDownloader::~PlaywrightDownloader() = default;

Value PlaywrightDownloader::settings() const {
    // An unset user agent is shown as null, while an empty one is shown as "" although
    // setup_playwright treats both alike.
    Value s = Value::object();
    s["headless"] = headless;
    s["timeout"] = timeout;
    s["wait_until"] = wait_until;
    s["user_agent"] = user_agent ? Value(*user_agent) : Value(nullptr);
    s["max_retries"] = max_retries;
    s["backoff_factor"] = backoff_factor;
    return s;
}

std::vector<std::string> PlaywrightDownloader::download(const std::string& source, const std::string& output,
                                                        const Kwargs& kwargs) {
    // Both checks come before the browser starts, so bad input costs no launch and leaves nothing
    // to release.
    validate_source_url(source);
    if (max_retries < 0) throw ValueError("max_retries must be at least 0, got " + std::to_string(max_retries));
    // Declared outside the try so that the handler can see how far the call got. `resources` is
    // empty until setup_playwright has returned, and `saved_path` until the record is written.
    std::optional<PlaywrightResources> resources;
    std::optional<std::string> saved_path;
    try {
        logger().info("Downloading HTML content from: %s", net::redact_url(source));
        resources = setup_playwright();
        std::optional<std::string> selector;
        std::optional<long> wait_timeout;
        // Options of another type are ignored, not refused: a "wait_timeout" given as text leaves
        // the default in force.
        if (const Value* v = kwargs.find("wait_for_selector"); v && v->is_string()) selector = v->get<std::string>();
        if (const Value* v = kwargs.find("wait_timeout"); v && v->is_number()) wait_timeout = v->get<long>();
        std::string html = navigate_and_get_content_with_retry(source, *resources, max_retries, selector, wait_timeout);
        saved_path = save_content_to_json(source, html, output);
        logger().info("Successfully downloaded HTML content from: %s", net::redact_url(source));
    } catch (...) {
        // A failure after the save also takes the file away, so a call that throws does not leave
        // behind a record the caller has no path to.
        cleanup_file_on_error(saved_path);
        if (resources) cleanup_playwright_resources(*resources);
        throw;
    }
    // Kept outside the try, so the handler above cannot release the same objects a second time.
    cleanup_playwright_resources(*resources);
    return {*saved_path};
}

// The emptiness and URL checks read a trimmed copy, so blanks around the URL do not fail them. The
// NUL check reads the source as given. The messages show only the redacted form, as a URL may
// carry credentials.
void PlaywrightDownloader::validate_source_url(const std::string& source) const {
    std::string trimmed = text::strip(source);
    if (trimmed.empty()) throw ValueError("Source URL cannot be empty");
    if (source.find('\0') != std::string::npos) throw ValueError("Source URL holds a NUL character");
    net::SplitResult parts = net::urlsplit(trimmed);
    if (parts.scheme.empty())
        throw ValueError("Source URL must have a scheme (e.g., http:// or https://): " + net::redact_url(source));
    if (parts.netloc.empty()) throw ValueError("Source URL must have a valid domain: " + net::redact_url(source));
    // Only web pages: file://host/..., chrome://... and the like never reach the browser.
    if (parts.scheme != "http" && parts.scheme != "https")
        throw ValueError("Source URL must use http or https: " + net::redact_url(source));
}

// Builds browser, context and page, each from the one before. The caller gets either all three or
// an exception, and download cannot clean up after a failure here because it never receives the
// value.
PlaywrightResources PlaywrightDownloader::setup_playwright() {
    PlaywrightResources resources;
    try {
        net::browser::LaunchOptions launch;
        launch.headless = headless;
        resources.browser = net::browser::Browser::launch(launch);
        net::browser::ContextOptions options;
        // An empty user agent counts as none, and the context then keeps its own default.
        if (user_agent && !user_agent->empty()) options.user_agent = user_agent;
        resources.context = resources.browser->new_context(options);
        resources.page = resources.context->new_page();
    } catch (...) {
        if (resources.browser) resources.browser->close();  // what was started goes with it
        throw;
    }
    return resources;
}

// The `max_retries` argument hides the member of that name and is the one that counts. It is the
// number of tries after the first: 2 gives three attempts. All attempts use the same page object,
// and the last error is rethrown when they are used up.
std::string PlaywrightDownloader::navigate_and_get_content_with_retry(
    const std::string& source, PlaywrightResources& resources, int max_retries,
    const std::optional<std::string>& wait_for_selector, const std::optional<long>& wait_timeout) {
    const int attempts = max_retries + 1;
    std::exception_ptr last;
    const std::string shown = net::redact_url(source);
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            // The wait doubles each time: with a factor of 1, the second attempt waits 1 second
            // and the third 2 seconds. The shift stops at 62 because a larger one would not fit a
            // signed 64-bit number.
            double wait = backoff_factor * static_cast<double>(1LL << std::min(i - 1, 62));
            logger().info("Retrying navigation to %s (attempt %d/%d) after %.2f seconds", shown, i + 1, attempts, wait);
            sleep(wait);
        }
        try {
            return navigate_and_get_content(source, resources, wait_for_selector, wait_timeout);
        } catch (const RuntimeError&) {
            // navigate_and_get_content reports a missing page this way, and another attempt would
            // not bring the page back.
            throw;
        } catch (const std::exception& e) {
            // The patterns are tried on browser errors only. Another exception whose text happens
            // to hold one of them is still retried.
            if (dynamic_cast<const net::browser::Error*>(&e) && is_non_retryable_playwright_error(e)) {
                logger().error("Non-retryable Playwright error occurred for %s: %s. Skipping retries.", shown, e.what());
                throw;
            }
            // Keeps the exception itself, so the caller finally catches the original type and not
            // a general one.
            last = std::current_exception();
            logger().warning("Navigation attempt %d/%d failed for %s: %s", i + 1, attempts, shown, e.what());
            if (i >= max_retries) logger().error("Failed to navigate to %s after %d attempts", shown, attempts);
        }
    }
    // Empty only if the loop never ran, which takes a negative count. download has ruled that out,
    // but a subclass can call this directly, and rethrowing a null pointer is undefined.
    if (!last) throw ValueError("max_retries must be at least 0, got " + std::to_string(max_retries));
    std::rethrow_exception(last);
}

// One attempt: load, wait for the selector if there is one, then read the HTML. The selector wait
// has to come before the read, or content that scripts add late would be missing.
std::string PlaywrightDownloader::navigate_and_get_content(const std::string& source, PlaywrightResources& resources,
                                                           const std::optional<std::string>& wait_for_selector,
                                                           const std::optional<long>& wait_timeout) {
    if (!resources.page) throw RuntimeError("Page object not found in resources");
    logger().info("Navigating to URL: %s", net::redact_url(source));
    resources.page->goto_(source, wait_until, timeout);
    if (wait_for_selector && !wait_for_selector->empty()) {
        // Without "wait_timeout" the selector gets the full navigation time-out again, so with
        // 5000 ms for each, one attempt can take about 10 seconds.
        long selector_timeout = wait_timeout ? *wait_timeout : timeout;
        logger().debug("Waiting for selector: %s", *wait_for_selector);
        resources.page->wait_for_selector(*wait_for_selector, selector_timeout);
    }
    return resources.page->content();
}

// Both sides are put in upper case, so case does not matter. Some patterns end in an underscore
// and cover a family: "net::ERR_CERT_" matches net::ERR_CERT_DATE_INVALID, while
// net::ERR_TIMED_OUT matches none and is retried.
bool PlaywrightDownloader::is_non_retryable_playwright_error(const std::exception& error) const {
    std::string message = text::upper(error.what());
    for (std::string_view pattern : NON_RETRYABLE_ERROR_PATTERNS)
        if (message.find(text::upper(pattern)) != std::string::npos) return true;
    return false;
}

Value PlaywrightDownloader::convert_to_dict(const std::string& url, const std::string& html_content) const {
    // The record carries the URL without its user info, though the browser was given the full one.
    model::ElementMetadata metadata(utils::without_user_info(url), std::string(model::element_metadata::HTML),
                                    time::local_now());
    Value record = Value::object();
    record["element_metadata"] = metadata.to_dict();
    record["content"] = html_content;
    return record;
}

std::string PlaywrightDownloader::save_content_to_json(const std::string& source, const std::string& html_content,
                                                       const std::string& output) const {
    Value record = convert_to_dict(source, html_content);
    return zanth_tessel::utils::save_to_json(record, output, utils::generate_filename_from_url(utils::without_user_info(source)));
}

// Runs while another exception is being handled, so its own failures become warnings and the first
// error reaches the caller. Anything but a regular file is left alone.
void PlaywrightDownloader::cleanup_file_on_error(const std::optional<std::string>& saved_path) const {
    if (!saved_path) return;
    try {
        std::error_code ec;
        if (std::filesystem::is_regular_file(*saved_path, ec)) {
            // remove also returns false when the file is already gone. Only a set error code means
            // that the deletion failed.
            if (!std::filesystem::remove(*saved_path, ec) && ec) throw OSError(ec.message());
            logger().debug("Cleaned up file on error: %s", *saved_path);
        }
    } catch (const std::exception& e) {
        logger().warning("Failed to clean up file %s: %s", *saved_path, e.what());
    }
}

// Each object is closed in its own guarded step, so a page that fails to close does not keep the
// browser process running. Null members are skipped, which lets a partly filled value be passed
// in.
void PlaywrightDownloader::cleanup_playwright_resources(PlaywrightResources& resources) const {
    auto release = [&](const char* name, const char* operation, auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logger().warning("Failed to %s %s: %s", operation, name, e.what());
        }
    };
    if (resources.page) release("page", "close", [&] { resources.page->close(); });
    if (resources.context) release("context", "close", [&] { resources.context->close(); });
    if (resources.browser) release("browser", "close", [&] { resources.browser->close(); });
}

// Takes seconds, whereas the page time-outs are in milliseconds.
void PlaywrightDownloader::sleep(double seconds) const {
    pause_unless_cancelled(seconds, "Page wait");
}

}  // namespace zanth_tessel::downloader::html
