/*
 * Runs the downloader against an HTTP server inside the test, whose two handlers record what they
 * receive and fail or stall on demand. A test sets the fixture's switches first, then calls
 * download(), then reads the counters, recorded bodies and saved file. Sign-in comes before the
 * page request in each attempt, so the number of sign-ins tells how many attempts were made. The
 * handlers share the fixture's state with the test, hence the atomics and the mutex.
 */
#include "zanth_tessel/downloader/vetra_search_downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/http_errors.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace dl = zanth_tessel::downloader;
namespace net = zanth_tessel::net;
using zanth_tessel::Value;

namespace {

// The service: tokens exchanged at /auth/token, pages at /web/page; failures scripted.
class VetraSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Post("/auth/token", [this](const httplib::Request& req, httplib::Response& res) {
            ++auths;
            if (hold_auth) held.wait();
            if (auth_status != 200) {
                res.status = auth_status;
                // A service that echoes what it was sent.
                res.set_content("refused: " + req.body, "text/plain");
                return;
            }
            auto body = zanth_tessel::json::loads(req.body);
            // A wrong token still gets status 200, but the reply then holds no access_token.
            res.set_content(body["token"] == "secret" ? R"({"access_token": "a1"})" : R"({})", "application/json");
        });
        s.Post("/web/page", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(req.body);
                authorization = req.get_header_value("Authorization");
            }
            // The old value is tested and then lowered: 2 gives two 503 answers, and the third
            // request finds 0 and succeeds. Later requests push it below zero, which still means
            // no failure.
            if (page_failures-- > 0) {
                res.status = 503;
                return;
            }
            if (hold_page) held.wait();
            res.set_content(R"({"title": "Caf\u00e9", "html": "<p>\ud83d\ude00</p>", "items": []})", "application/json");
        });
        server_.start();
    }
    std::unique_ptr<dl::VetraSearchDownloader> make(Value config = Value{{"max_retries", 3}, {"jitter", false}}) {
        auto d = std::make_unique<dl::VetraSearchDownloader>(server_.url(), "secret", config);
        // Replacing the sleep keeps retries from costing real time and turns each pause between
        // attempts into a count.
        d->set_sleep([this](double) { ++waits; });
        return d;
    }

    // Held requests wait until the test ends: the client's limit must end them.
    void TearDown() override { release.set_value(); }
    std::promise<void> release;
    // Initialised from release, so it must be declared after it. Being shared, it lets several
    // held requests wait on one signal.
    std::shared_future<void> held = release.get_future().share();
    std::atomic<bool> hold_auth{false}, hold_page{false};
    std::atomic<int> auths{0}, page_failures{0}, auth_status{200}, waits{0};
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::string authorization;
    zt_test::TempDir dir;
    // Declared last so that it is destroyed first, while the state its handlers refer to still
    // exists.
    zt_test::LocalHttpServer server_;
};

TEST_F(VetraSearchTest, FetchesWithAFieldListSchemaAndSavesThePayload) {
    auto downloader = make();
    // Two failures fit within the three retries, so the third attempt delivers the page.
    page_failures = 2;
    auto paths = downloader->download("https://shop.example/item", dir.file("n/e"),
                                      {{"schema", Value::array({"title", "price", "title"})}, {"return_html", true}, {"other", 1}});
    EXPECT_EQ(auths, 3);  // one sign-in per attempt
    EXPECT_EQ(waits, 2);
    ASSERT_EQ(paths.size(), 1u);
    // rfind() with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(std::filesystem::path(paths[0]).filename().string().rfind("vetra_search_", 0), 0u);
    // The payload is written with its keys in the order received and non-ASCII text as escapes;
    // the emoji stays a surrogate pair.
    EXPECT_EQ(zanth_tessel::fs::read_file(paths[0]),
              "{\n  \"title\": \"Caf\\u00e9\",\n  \"html\": \"<p>\\ud83d\\ude00</p>\",\n  \"items\": []\n}");
    EXPECT_EQ(authorization, "Bearer a1");
    // The repeated "title" collapses to one property but stays twice in "required". The unknown
    // option "other" is not sent.
    EXPECT_EQ(bodies.back(),
              R"({"source": "https://shop.example/item", "return_html": true, "json_schema": {"type": "object", )"
              R"("properties": {"title": {"type": "string"}, "price": {"type": "string"}}, "required": ["title", "price", "title"]}})");
}

TEST_F(VetraSearchTest, DefaultsAndAJsonSchemaPassUnchanged) {
    auto downloader = make();
    downloader->download("https://a.example/", dir.str());
    EXPECT_EQ(bodies.back(), R"({"source": "https://a.example/", "return_html": false, "json_schema": null})");
    downloader->download("https://a.example/", dir.str(), {{"schema", Value{{"type", "object"}, {"x", 1}}}});
    EXPECT_EQ(bodies.back(), R"({"source": "https://a.example/", "return_html": false, "json_schema": {"type": "object", "x": 1}})");
    EXPECT_EQ(dl::VetraSearchDownloader::fields_to_json_schema(Value::array()),
              (Value{{"type", "object"}, {"properties", Value::object()}, {"required", Value::array()}}));
}

TEST_F(VetraSearchTest, FinalFailuresLeaveNoDirectory) {
    auth_status = 401;
    auto downloader = make();
    EXPECT_THROW(downloader->download("https://a.example/", dir.file("out")), net::HTTPStatusError);
    // A 401 is final: one sign-in although three retries were configured.
    EXPECT_EQ(auths, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));

    // A string is not accepted as a boolean, and the error is a ValidationError rather than an
    // HTTP one.
    EXPECT_THROW(downloader->download("https://a.example/", dir.file("out"), {{"return_html", "yes"}}),
                 zanth_tessel::ValidationError);
    EXPECT_EQ(auths, 1);  // rejected before any attempt
}

TEST_F(VetraSearchTest, TheConfiguredTimeoutReachesEveryFetch) {
    hold_page = true;
    // The sign-ins go out under the same limit as the held fetches, so it is one that no busy
    // machine reaches.
    auto downloader = make(Value{{"max_retries", 1}, {"timeout", 10.0}});
    EXPECT_THROW(downloader->download("https://a.example/", dir.file("out")), net::ReadTimeout);
    // One retry means two attempts; each signs in and then stalls on the page, with one pause
    // between them.
    EXPECT_EQ(auths, 2);
    EXPECT_EQ(waits, 1);
}

// The sign-in runs under the configured time-out too; without one the client's default limits
// hold (a silent service can no longer hold a call for ever).
TEST_F(VetraSearchTest, TheSignInIsBoundedToo) {
    hold_auth = true;
    // With no retries the stalled sign-in is the single attempt, so the page is never requested.
    auto downloader = make(Value{{"max_retries", 0}, {"timeout", 0.2}});
    EXPECT_THROW(downloader->download("https://a.example/", dir.file("out")), net::ReadTimeout);
    EXPECT_EQ(auths, 1);
    // The default test configuration sets no timeout, so it shows as null while the connect, idle
    // and rate limits stay in force.
    Value limits = make()->settings()["transfer_limits"];
    EXPECT_EQ(limits, (Value{{"connect_timeout", 10.0}, {"timeout", nullptr}, {"idle_timeout", 60.0},
                              {"min_rate", 1024.0}, {"rate_window", 60.0}}));
}

// A service that echoes the sign-in request in its error body: the token stays out of the retry
// warning and of the error.
TEST_F(VetraSearchTest, EchoedTokenStaysOutOfWarningsAndErrors) {
    // A 503 is retried, so the first failure reaches the log and the second reaches the caller,
    // covering both places the token could appear.
    auth_status = 503;
    auto downloader = make(Value{{"max_retries", 1}, {"jitter", false}});
    zanth_core::LogCapture logs;
    try {
        downloader->download("https://a.example/", dir.file("out"));
        FAIL() << "no error";
    } catch (const net::HTTPStatusError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        // The masked body must be present; otherwise the check above would also pass if the body
        // had simply been dropped.
        EXPECT_NE(std::string(e.what()).find("refused: {\"token\": \"***\"}"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Request failed on attempt 1/2."));
    EXPECT_FALSE(logs.contains(zanth_core::LogLevel::warning, "secret"));
}

}  // namespace
