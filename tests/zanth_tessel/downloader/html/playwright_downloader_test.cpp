/*
 * Tests the browser-based page downloader in three layers: checks on the source URL, the retry
 * loop, and real rendering in Chromium. The retry tests replace browser setup, navigation and
 * sleeping with a script, so they run without a browser or real waits and can count attempts and
 * back-off times. The rendering test serves pages from a local server and reads the written
 * records back. Log messages are compared word for word in many places, so a change of wording in
 * the downloader shows up here.
 */
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/browser/browser_error.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace zanth_tessel::downloader::html {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

// Keeps only the downloader's own logger, so records from the browser or HTTP layers cannot upset
// the exact comparisons below.
std::vector<std::string> messages(const LogCapture& logs, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
        if (r.level == level && r.logger == "zanth_tessel.downloader.html.playwright_downloader") out.push_back(r.message);
    return out;
}

TEST(PlaywrightDownloader, RejectsBadSourcesBeforeStartingAnything) {
    struct Case {
        std::string source;
        std::string message;
    };
    const std::string scheme = "Source URL must have a scheme (e.g., http:// or https://): ";
    const std::string domain = "Source URL must have a valid domain: ";
    const std::string web = "Source URL must use http or https: ";
    std::vector<Case> cases = {
        {"", "Source URL cannot be empty"},
        {"  \t ", "Source URL cannot be empty"},
        {"example.com/page", scheme + "example.com/page"},
        {"localhost:8080", domain + "localhost:8080"},
        {"127.0.0.1:8080", scheme + "127.0.0.1:8080"},
        {"https://", domain + "https://"},
        {"file:///etc/passwd", domain + "file:///etc/passwd"},
        {"file://localhost/etc/passwd", web + "file://localhost/etc/passwd"},
        {"chrome://version", web + "chrome://version"},
    };
    zt_test::TempDir dir;
    std::string output = dir.file("out");
    PlaywrightDownloader downloader;
    // Started after the downloader is built, so that only what download() logs is counted.
    LogCapture logs;
    for (const auto& c : cases) {
        try {
            downloader.download(c.source, output);
            ADD_FAILURE() << "accepted " << c.source;
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(logs.records().empty());
    EXPECT_FALSE(std::filesystem::exists(output));

    // The last argument is the number of retries. A negative one is accepted by the constructor
    // and refused by download(), even with a valid URL.
    PlaywrightDownloader negative(true, 5000, "networkidle", std::nullopt, -1);
    EXPECT_THROW(negative.download("http://127.0.0.1/", output), ValueError);
}

// Navigation failures scripted without a browser; the back-off waits are recorded, not slept.
class ScriptedDownloader : public PlaywrightDownloader {
public:
    using PlaywrightDownloader::PlaywrightDownloader;
    std::vector<std::exception_ptr> failures;  // one per attempt; past the end: success
    mutable std::vector<double> waits;
    int attempts = 0;
    bool with_page = true;

protected:
    // Empty resources: no browser is started, and there is no page for the real navigation code to
    // find.
    PlaywrightResources setup_playwright() override { return {}; }
    std::string navigate_and_get_content(const std::string& source, PlaywrightResources& resources,
                                         const std::optional<std::string>& selector,
                                         const std::optional<long>& wait_timeout) override {
        // Hands the empty resources to the real method to reach its missing-page error. Such calls
        // do not count in attempts.
        if (!with_page) return PlaywrightDownloader::navigate_and_get_content(source, resources, selector, wait_timeout);
        // The attempt number doubles as the index into failures: with two failures listed,
        // attempts 0 and 1 throw and attempt 2 returns the page.
        int i = attempts++;
        if (i < static_cast<int>(failures.size())) std::rethrow_exception(failures[i]);
        return "<html><body>ok</body></html>";
    }
    // Const in the base class, which is why waits is mutable.
    void sleep(double seconds) const override { waits.push_back(seconds); }
};

template <class E>
std::exception_ptr fail(const std::string& message) {
    // Stores the exception as exactly E, so the rethrow reaches the downloader's handlers with
    // that type. The retry decision depends on the type as well as the text.
    return std::make_exception_ptr(E(message));
}

TEST(PlaywrightDownloader, RetriesWithBackOffUnlessTheFailureIsFinal) {
    zt_test::TempDir dir;
    const std::string url = "http://127.0.0.1:9/page";
    using BrowserTimeout = net::browser::TimeoutError;
    using BrowserError = net::browser::Error;

    {  // Defaults, a time-out every time: three attempts, waits 1 and 2, the last failure.
        ScriptedDownloader d;
        d.failures = {fail<BrowserTimeout>("t1"), fail<BrowserTimeout>("t2"), fail<BrowserTimeout>("t3")};
        LogCapture logs;
        try {
            d.download(url, dir.str());
            ADD_FAILURE() << "no failure";
        } catch (const BrowserTimeout& e) {
            EXPECT_STREQ(e.what(), "t3");
        }
        EXPECT_EQ(d.waits, (std::vector<double>{1, 2}));
        auto info = messages(logs, LogLevel::info);
        // Looked up one by one because the info level carries other messages too; warnings and
        // errors are compared as whole lists. The wait is logged with the number of the attempt it
        // precedes, so the one-second wait goes with attempt 2.
        EXPECT_NE(std::find(info.begin(), info.end(), "Retrying navigation to " + url + " (attempt 2/3) after 1.00 seconds"), info.end());
        EXPECT_NE(std::find(info.begin(), info.end(), "Retrying navigation to " + url + " (attempt 3/3) after 2.00 seconds"), info.end());
        EXPECT_EQ(messages(logs, LogLevel::warning),
                  (std::vector<std::string>{"Navigation attempt 1/3 failed for " + url + ": t1",
                                            "Navigation attempt 2/3 failed for " + url + ": t2",
                                            "Navigation attempt 3/3 failed for " + url + ": t3"}));
        EXPECT_EQ(messages(logs, LogLevel::error), (std::vector<std::string>{"Failed to navigate to " + url + " after 3 attempts"}));
    }
    {  // Listed codes end at once, in any letter case; other kinds holding them are retried.
        ScriptedDownloader d;
        // The code is in lower case here to show that matching ignores case. The failure ends the
        // call after one attempt with a single error message.
        d.failures = {fail<BrowserError>("page.goto: net::err_name_not_resolved at x")};
        LogCapture logs;
        EXPECT_THROW(d.download(url, dir.str()), BrowserError);
        EXPECT_EQ(d.attempts, 1);
        EXPECT_TRUE(d.waits.empty());
        EXPECT_EQ(messages(logs, LogLevel::error),
                  (std::vector<std::string>{"Non-retryable Playwright error occurred for " + url +
                                            ": page.goto: net::err_name_not_resolved at x. Skipping retries."}));

        ScriptedDownloader cert;
        cert.failures = {fail<BrowserError>("net::ERR_CERT_AUTHORITY_INVALID")};
        EXPECT_THROW(cert.download(url, dir.str()), BrowserError);
        EXPECT_EQ(cert.attempts, 1);

        ScriptedDownloader other;
        // Neither failure is final: the first holds a listed code but is not a browser error, and
        // the second is a browser error with an unlisted code. Both are retried, and the third
        // attempt finds the script used up and succeeds.
        other.failures = {fail<ValueError>("net::ERR_CONNECTION_REFUSED"), fail<BrowserError>("net::ERR_CONNECTION_RESET")};
        auto paths = other.download(url, dir.str());
        EXPECT_EQ(other.attempts, 3);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(paths[0]));
    }
    {  // A runtime error passes at once, unlogged.
        ScriptedDownloader d;
        // Unlike the ValueError above, this type is never retried: one attempt and no warning.
        d.failures = {fail<RuntimeError>("broken")};
        LogCapture logs;
        EXPECT_THROW(d.download(url, dir.str()), RuntimeError);
        EXPECT_EQ(d.attempts, 1);
        EXPECT_TRUE(messages(logs, LogLevel::warning).empty());

        ScriptedDownloader no_page;
        no_page.with_page = false;
        try {
            no_page.download(url, dir.str());
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Page object not found in resources");
        }
    }
    {  // No retries: one warning, one error, no wait.
        // Retries do not include the first attempt, so 0 still gives one, logged as 1/1.
        ScriptedDownloader d(true, 5000, "networkidle", std::nullopt, 0);
        d.failures = {fail<BrowserTimeout>("late")};
        LogCapture logs;
        EXPECT_THROW(d.download(url, dir.str()), BrowserTimeout);
        EXPECT_TRUE(d.waits.empty());
        EXPECT_EQ(messages(logs, LogLevel::warning), (std::vector<std::string>{"Navigation attempt 1/1 failed for " + url + ": late"}));
        EXPECT_EQ(messages(logs, LogLevel::error), (std::vector<std::string>{"Failed to navigate to " + url + " after 1 attempts"}));
    }
}

// Finds a loopback port where nothing listens, so that a connection to it is refused.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind() lets the system choose a free one; getsockname() then
    // writes the chosen number back into the same structure.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Needs a working Chromium, as nothing is scripted here.
TEST(PlaywrightDownloader, RendersPagesWithChromium) {
    zt_test::LocalHttpServer http;
    std::string seen_agent;
    http.server().Get("/app", [&](const httplib::Request& q, httplib::Response& r) {
        seen_agent = q.get_header_value("User-Agent");
        r.set_content("<!DOCTYPE html><html><body><script>setTimeout(() => {"
                      " const d = document.createElement('div'); d.id = 'ready'; d.textContent = 'caf\u00e9 rendered';"
                      " document.body.appendChild(d); }, 200);</script></body></html>",
                      "text/html; charset=utf-8");
    });
    http.server().Get("/gone", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<html><body>not here</body></html>", "text/html");
    });
    http.start();
    zt_test::TempDir dir;
    std::string output = dir.file("records");

    // With "load" alone the page could be captured before its script adds the div 200 ms later.
    // The selector wait passed to download() closes that gap, and its 5000 ms limit leaves ample
    // room.
    PlaywrightDownloader downloader(true, 10000, "load", "zt-fetch/2");
    LogCapture logs;
    // Blanks around the URL are dropped for navigation, but the record and the log messages keep
    // the source as it was given.
    std::string source = "  " + http.url() + "/app ";
    auto paths = downloader.download(source, output, Kwargs{{"wait_for_selector", "#ready"}, {"wait_timeout", 5000}});
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(seen_agent, "zt-fetch/2");
    Value record = json::loads(fs::read_file(paths[0]));
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record.begin().key(), "element_metadata");
    EXPECT_EQ(record["element_metadata"]["source"], source);
    EXPECT_EQ(record["element_metadata"]["source_type"], "html");
    EXPECT_NE(record["content"].get<std::string>().find("<div id=\"ready\">caf\u00e9 rendered</div>"), std::string::npos);
    EXPECT_EQ(record["content"].get<std::string>().rfind("<!DOCTYPE html>", 0), 0u);
    auto info = messages(logs, LogLevel::info);
    // Guards front() and back() below; the messages between them are left open.
    ASSERT_GE(info.size(), 3u);
    EXPECT_EQ(info.front(), "Downloading HTML content from: " + source);
    EXPECT_EQ(info.back(), "Successfully downloaded HTML content from: " + source);

    // An error status is a page like any other; a second download writes a second file.
    auto first = downloader.download(http.url() + "/gone", output);
    auto second = downloader.download(http.url() + "/gone", output);
    EXPECT_NE(first[0], second[0]);
    EXPECT_NE(json::loads(fs::read_file(first[0]))["content"].get<std::string>().find("not here"), std::string::npos);

    // User info in the URL reaches neither the record nor its file name.
    std::string plain = http.url() + "/gone";
    std::string secret = plain.substr(0, 7) + "alice:s3cr3t@" + plain.substr(7);
    auto kept = downloader.download(secret, output);
    EXPECT_EQ(kept[0].find("alice"), std::string::npos) << kept[0];
    Value secret_record = json::loads(fs::read_file(kept[0]));
    EXPECT_EQ(secret_record["element_metadata"]["source"], plain);
    EXPECT_EQ(json::dumps(secret_record).find("s3cr3t"), std::string::npos);

    // A refused connection ends after one attempt.
    std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    // Drops the messages of the earlier downloads, so the warning check below sees this one only.
    logs.clear();
    try {
        downloader.download(refused, output);
        ADD_FAILURE() << "no failure";
    } catch (const net::browser::Error& e) {
        EXPECT_EQ(std::string(e.what()), "page.goto: net::ERR_CONNECTION_REFUSED at " + refused);
    }
    // A refused connection is one of the final codes, so it skips the per-attempt warning that a
    // retried failure would log.
    EXPECT_TRUE(messages(logs, LogLevel::warning).empty());
    // One file for /app, two for /gone and one for the URL with user info make four; the refused
    // download added none.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(output), {}), 4);
}

}  // namespace
}  // namespace zanth_tessel::downloader::html
