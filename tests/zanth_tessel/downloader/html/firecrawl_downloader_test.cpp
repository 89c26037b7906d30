#include "zanth_tessel/downloader/html/firecrawl_downloader.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/http_errors.hpp"
#include "support/json.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace html = zanth_tessel::downloader::html;
using zanth_tessel::Value;

namespace {

// The v2 scrape endpoint: answers with the formats asked for, "html" null when told to.
class FirecrawlTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Post("/v2/scrape", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer fc-key") {
                res.status = 401;
                res.set_content(R"({"success": false, "error": "Unauthorized: Invalid token"})", "application/json");
                return;
            }
            Value body = zanth_tessel::json::loads(req.body);
            // Waits before taking the mutex, so a held scrape cannot block a test or another
            // request that needs it.
            if (body.contains("timeout")) held.wait();  // a scrape the service never finishes
            {
                std::lock_guard lock(mutex);
                last = body;
            }
            // Markdown and a null summary are sent whatever was asked for. The null must not reach
            // the record, and the markdown must never be taken for content.
            Value data{{"markdown", "# Hi"}, {"summary", nullptr}};
            for (const auto& f : body["formats"]) {
                if (f == "html") data["html"] = null_html ? Value(nullptr) : Value("<html>p</html>");
                if (f == "rawHtml") data["rawHtml"] = "<html>raw</html>";
            }
            data["metadata"] = Value{{"statusCode", 200}};
            res.set_content(zanth_tessel::json::dumps(Value{{"success", true}, {"data", data}}), "application/json");
        });
        server_.start();
    }
    // Frees a handler still blocked in held.wait() before the members, the server among them, are
    // destroyed. The promise can be set only once, which holds because each test gets a fresh
    // fixture.
    void TearDown() override { release.set_value(); }
    std::promise<void> release;
    // Must follow release, since it is initialised from that promise's future.
    std::shared_future<void> held = release.get_future().share();
    std::mutex mutex;
    Value last;
    bool null_html = false;
    zt_test::TempDir dir;
    zt_test::LocalHttpServer server_;
};

TEST_F(FirecrawlTest, ContentComesFromTheRequestedHtmlFormat) {
    html::HTMLFirecrawlDownloader downloader("fc-key", server_.url());
    struct Case {
        Value formats;  // null: not given
        bool null_html;
        Value content;  // null: absent
        std::vector<std::string> keys;
    } cases[] = {
        {nullptr, false, "<html>p</html>", {"markdown", "metadata", "element_metadata", "content"}},
        {Value::array({"rawHtml"}), false, "<html>raw</html>", {"markdown", "metadata", "element_metadata", "content"}},
        {Value::array({"html", "rawHtml"}), false, "<html>p</html>", {"markdown", "rawHtml", "metadata", "element_metadata", "content"}},
        {Value::array({"html", "rawHtml"}), true, "<html>raw</html>", {"markdown", "metadata", "element_metadata", "content"}},
        {Value::array({"markdown"}), false, nullptr, {"markdown", "metadata", "element_metadata"}},
        {Value::array(), false, nullptr, {"markdown", "metadata", "element_metadata"}},
    };
    // The format chosen as content moves out of its own key: html first, rawHtml if html is
    // missing or null. With both present, html becomes content and rawHtml keeps its key; with
    // html null, rawHtml moves and its key is gone. An empty formats list is sent as it is and
    // does not fall back to html.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats.dump());
        null_html = c.null_html;
        zanth_tessel::Kwargs kwargs{{"only_main_content", false}};
        if (!c.formats.is_null()) kwargs.set("formats", c.formats);
        auto paths = downloader.download("https://site.example/a?b=1", dir.str(), kwargs);
        ASSERT_EQ(paths.size(), 1u);
        // Without formats the request asks for html, but that default must not leak into the
        // caller's kwargs.
        EXPECT_FALSE(kwargs.contains("formats") && c.formats.is_null());
        Value record = zanth_tessel::utils::read_json_file(paths[0]);
        std::vector<std::string> keys;
        // Collected in stored order, so the comparison pins the order of the keys as well as the
        // set.
        for (const auto& [k, v] : record.items()) keys.push_back(k);
        EXPECT_EQ(keys, c.keys);
        if (c.content.is_null()) {
            EXPECT_FALSE(record.contains("content"));
        } else {
            EXPECT_EQ(record["content"], c.content);
        }
        EXPECT_EQ(record["element_metadata"]["source"], "https://site.example/a?b=1");
        EXPECT_EQ(record["element_metadata"]["source_type"], "html");
        std::lock_guard lock(mutex);
        EXPECT_EQ(last["url"], "https://site.example/a?b=1");
        EXPECT_EQ(last["onlyMainContent"], false);
        EXPECT_EQ(last["formats"], c.formats.is_null() ? Value::array({"html"}) : c.formats);
    }
}

TEST_F(FirecrawlTest, ARefusedKeyIsAFirecrawlErrorAndWritesNothing) {
    // Construction accepts any key; the service refuses it only when a download is tried.
    html::HTMLFirecrawlDownloader downloader("wrong", server_.url());
    try {
        downloader.download("https://site.example/", dir.file("out"));
        FAIL();
    } catch (const firecrawl::FirecrawlError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_NE(std::string(e.what()).find("Unauthorized: Invalid token"), std::string::npos);
    }
    // The output directory is not even created when the scrape fails.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    EXPECT_EQ(firecrawl::camel_case("json_options"), "jsonOptions");
    EXPECT_EQ(html::HTMLFirecrawlDownloader("k", "").settings()["api_url"], firecrawl::DEFAULT_API_URL);
}

}  // namespace

namespace {

// A scrape waits for the service at most twice its own "timeout" option, and two minutes without
// one; a service that never answers fails the call.
TEST_F(FirecrawlTest, AScrapeWaitsAtMostTwiceItsOwnTimeout) {
    html::HTMLFirecrawlDownloader downloader("fc-key", server_.url());
    // Firecrawl counts this option in milliseconds, so 150 allows a wait of about 300 ms, and the
    // option's presence is also what makes the handler hang. The limits checked next still say 120
    // seconds: the shorter wait belongs to that call alone.
    EXPECT_THROW(downloader.download("https://a.example/", dir.str(), {{"timeout", 150}}), zanth_tessel::net::ReadTimeout);
    EXPECT_EQ(downloader.settings()["transfer_limits"],
              (Value{{"connect_timeout", 10.0}, {"timeout", 120.0}, {"idle_timeout", nullptr}, {"min_rate", nullptr},
                     {"rate_window", nullptr}}));
}

}  // namespace
