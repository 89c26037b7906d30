#include "zanth_tessel/downloader/vetra_crawl_downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/raw_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/requests_errors.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace dl = zanth_tessel::downloader;
namespace rq = zanth_tessel::net::requests;
using zanth_tessel::Value;
using zt_test::RawConnection;
using zt_test::RawHttpServer;
using zt_test::RawRequest;
using zanth_tessel::Kwargs;
using namespace std::string_literals;

namespace {

class VetraCrawlTest : public ::testing::Test {
protected:
    std::atomic<int> failures_left{0};
    std::atomic<int> failure_status{503};
    zt_test::TempDir dir;
    RawHttpServer server{[this](const RawRequest&, RawConnection& connection) {
        if (failures_left-- > 0) {
            connection.send(RawHttpServer::reply(failure_status, "Error", "{}"));
            return;
        }
        connection.send(RawHttpServer::reply(200, "OK", "{\"data\": [{\"title\": \"caf\xc3\xa9\", \"n\": 1.5}], \"page\": 0}",
                                             {{"Content-Type", "application/json"}}));
    }};

    std::unique_ptr<dl::VetraCrawlDownloader> make(std::vector<double>* waits = nullptr) {
        auto d = std::make_unique<dl::VetraCrawlDownloader>(server.url() + "/api/v1/data?key=k",
                                                            Value{{"max_retries", 2}, {"jitter", false}});
        d->set_sleep([waits](double s) {
            if (waits) waits->push_back(s);
        });
        return d;
    }
};

TEST_F(VetraCrawlTest, SendsTheFormEncodedQueryAndSavesThePayload) {
    auto downloader = make();
    zanth_core::LogCapture logs;
    auto paths = downloader->download("Example.com, Other-Site.org", dir.file("x"),
                                     {{"start_date", "2024-01-01T00:00:00+02:00"},
                                      {"end_date", "2024-01-31T00:00:00Z"},
                                      {"queries", ""},
                                      {"page", 0},
                                      {"page_size", nullptr},
                                      {"input_type", "vetra_crawl"}});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target,
              "/api/v1/data?key=k&start_date=2024-01-01T00%3A00%3A00%2B02%3A00&end_date=2024-01-31T00%3A00%3A00Z"
              "&domains=Example.com%2C+Other-Site.org&queries=&page=0");
    ASSERT_EQ(paths.size(), 1u);
    std::string name = std::filesystem::path(paths[0]).filename().string();
    EXPECT_EQ(name.rfind("vetra_crawl_example_com_other_site_org_", 0), 0u);
    EXPECT_EQ(name.size(), std::string("vetra_crawl_example_com_other_site_org_").size() + 36 + 5);
    EXPECT_EQ(zanth_tessel::fs::read_file(paths[0]),
              "{\n  \"data\": [\n    {\n      \"title\": \"caf\\u00e9\",\n      \"n\": 1.5\n    }\n  ],\n  \"page\": 0\n}");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info,
                              "Fetching data from Vetra Crawl API with query params: {'start_date': "
                              "'2024-01-01T00:00:00+02:00', 'end_date': '2024-01-31T00:00:00Z', 'domains': "
                              "'Example.com, Other-Site.org', 'queries': '', 'page': 0}"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Successfully downloaded data to " + paths[0]));
}

TEST_F(VetraCrawlTest, RequiredDatesAreCheckedFirst) {
    auto downloader = make();
    try {
        downloader->download("a.com", dir.file("never"));
        FAIL();
    } catch (const zanth_tessel::KeyError& e) {
        EXPECT_STREQ(e.what(), "start_date");
    }
    EXPECT_THROW(downloader->download("a.com", dir.file("never"), {{"start_date", nullptr}}), zanth_tessel::KeyError);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

TEST_F(VetraCrawlTest, RetriesTransientStatusesOnly) {
    struct Case {
        int status;
        int failures;
        std::size_t requests;
        bool succeeds;
    } cases[] = {{503, 2, 3, true}, {503, 9, 3, false}, {404, 9, 1, false}, {501, 9, 1, false}, {429, 1, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        zt_test::TempDir out;
        RawHttpServer* s = &server;
        std::size_t before = s->requests().size();
        failure_status = c.status;
        failures_left = c.failures;
        std::vector<double> waits;
        auto downloader = make(&waits);
        Kwargs kwargs{{"start_date", "s"}, {"end_date", "e"}};
        if (c.succeeds) {
            EXPECT_EQ(downloader->download("", out.file("o"), kwargs).size(), 1u);
        } else {
            EXPECT_THROW(downloader->download("", out.file("o"), kwargs), rq::HTTPError);
            EXPECT_FALSE(std::filesystem::exists(out.file("o")));
        }
        EXPECT_EQ(s->requests().size() - before, c.requests);
        EXPECT_EQ(waits.size(), c.requests - 1);
    }
}

TEST(VetraCrawlDownloader, RefusedConnectionIsRetriedThenRaised) {
    int port = 0;
    {
        RawHttpServer gone([](const RawRequest&, RawConnection&) {});
        port = gone.port();
    }
    dl::VetraCrawlDownloader downloader("http://127.0.0.1:" + std::to_string(port) + "/api/v1/data",
                                        Value{{"max_retries", 1}});
    int waits = 0;
    downloader.set_sleep([&](double) { ++waits; });
    zt_test::TempDir out;
    EXPECT_THROW(downloader.download("a.com", out.str(), {{"start_date", "s"}, {"end_date", "e"}}), rq::ConnectionError);
    EXPECT_EQ(waits, 1);
}

TEST(VetraCrawlDownloader, Sanitize) {
    EXPECT_EQ(dl::vetra_crawl_downloader::sanitize("A.com, b-c.org"), "a_com_b_c_org");
    EXPECT_EQ(dl::vetra_crawl_downloader::sanitize(" x\xc3\xa9y."), "_x_y_");
    EXPECT_EQ(dl::vetra_crawl_downloader::sanitize(""), "");
}

}  // namespace
