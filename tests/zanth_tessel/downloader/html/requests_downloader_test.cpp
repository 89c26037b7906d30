/*
 * Runs RequestsDownloader against a small HTTP server inside the test process and checks the JSON
 * files it writes, the exceptions it raises and the lines it logs. The fixture's handler picks a
 * reply by request target, and the server keeps the requests it got, so a test can count how often
 * a page was asked for. Google Test builds a new fixture for each test, which gives each one its
 * own server, temporary directory and count of pending 503 replies. Tests that share one
 * downloader over several calls do so to see what its session and settings carry over.
 */
#include "zanth_tessel/downloader/html/requests_downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/raw_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/requests_errors.hpp"
#include "support/json.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace html = zanth_tessel::downloader::html;
namespace rq = zanth_tessel::net::requests;
using zanth_core::LogLevel;
using zt_test::RawConnection;
using zt_test::RawHttpServer;
using zt_test::RawRequest;
using H = std::vector<std::pair<std::string, std::string>>;

namespace {

// A missing directory counts as empty, because the directory iterator would throw on it and a
// failed download may never have created its output directory.
std::size_t count_files(const std::filesystem::path& dir) {
    if (!std::filesystem::exists(dir)) return 0;
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++n;
    return n;
}

// A small site: a redirect, a page with a stray byte, a cookie, statuses and a stall.
class RequestsDownloaderTest : public ::testing::Test {
protected:
    // Number of 503 replies /busy has still to give. The handler lowers it while the test's thread
    // waits inside download(), hence the atomic. The handler reaches it through this, so it stands
    // before server: members are destroyed in reverse order and the server goes first.
    std::atomic<int> unavailable_left{0};
    zt_test::TempDir dir;
    RawHttpServer server{[this](const RawRequest& request, RawConnection& connection) {
        // Two bodies depend on how their literals are written. The one for /page is split after
        // \xff, since a hex escape would take the following b as another digit. The one for /utf16
        // passes its length of 10, since its zero bytes would end a C string early.
        const std::string& t = request.target;
        if (t == "/moved") connection.send(RawHttpServer::reply(302, "Found", "", H{{"Location", "/page"}}));
        else if (t == "/page") connection.send(RawHttpServer::reply(200, "OK", "<html>caf\xc3\xa9 a\xff" "b</html>"));
        else if (t == "/cyrillic")
            connection.send(RawHttpServer::reply(200, "OK", "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>",
                                                 H{{"Content-Type", "text/html; charset=windows-1251"}}));
        else if (t == "/utf16")
            connection.send(RawHttpServer::reply(200, "OK", std::string("\xff\xfe<\0p\0>\0\xfc\0", 10)));
        else if (t == "/missing") connection.send(RawHttpServer::reply(404, "Not Found", "nope"));
        else if (t == "/busy") {
            // The test uses the value before the decrement, so a start value of 2 gives two 503
            // replies and then 200.
            if (unavailable_left-- > 0) connection.send(RawHttpServer::reply(503, "Service Unavailable", ""));
            else connection.send(RawHttpServer::reply(200, "OK", "<html>ok</html>"));
        } else if (t == "/login")
            connection.send(RawHttpServer::reply(200, "OK", "<html>in</html>", H{{"Set-Cookie", "sid=s1; Path=/"}}));
        else if (t == "/whoami") connection.send(RawHttpServer::reply(200, "OK", request.header("cookie")));
        else if (t == "/held") {
            connection.stall(120000);  // silent until the server goes: only a limit ends the call
        } else if (t == "/slow") {
            // The wait has to outlast the 0.2 s limit of the time-out test, which would otherwise
            // pass whether or not the call lifts that limit.
            connection.stall(600);
            connection.send(RawHttpServer::reply(200, "OK", "<html>late</html>"));
        } else connection.send(RawHttpServer::reply(500, "Internal Server Error", ""));
    }};

    int requests_to(const std::string& target) const {
        int n = 0;
        // The comparison adds 0 or 1. The total runs from the server's start, so a test that asks
        // for one target repeatedly subtracts an earlier count.
        for (const auto& r : server.requests()) n += r.target == target;
        return n;
    }
};

TEST_F(RequestsDownloaderTest, SavesThePageRecordUnderTheRequestedUrl) {
    html::RequestsDownloader downloader;
    zanth_core::LogCapture logs;
    std::string output = dir.file("a/b");
    auto paths = downloader.download(server.url() + "/moved", output);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(std::filesystem::path(paths[0]).parent_path(), std::filesystem::path(output));
    EXPECT_EQ(paths[0].substr(paths[0].size() - 5), ".json");
    auto record = zanth_tessel::utils::read_json_file(paths[0]);
    ASSERT_EQ(record.size(), 2u);
    // A map sorted by key would put content first, so this also shows that the order of the file
    // is kept.
    EXPECT_EQ(record.begin().key(), "element_metadata");
    // The reply came from /page after the redirect, yet the record names the address that was
    // asked for.
    EXPECT_EQ(record["element_metadata"]["source"], server.url() + "/moved");
    EXPECT_EQ(record["element_metadata"]["source_type"], "html");
    // The time differs on each run, so only its length is checked. In the content below, the pair
    // C3 A9 is read as two windows-1252 characters, each written as two bytes, and FF becomes
    // U+00FF, written C3 BF.
    EXPECT_EQ(record["element_metadata"]["loaded_datetime"].get<std::string>().size(), 19u);
    // Neither UTF-8 nor declared: read in the web's default, windows-1252, as a browser reads it.
    EXPECT_EQ(record["content"], "<html>caf\xc3\x83\xc2\xa9 a\xc3\xbf" "b</html>");
    EXPECT_TRUE(logs.contains(LogLevel::info, "Downloading HTML content from: " + server.url() + "/moved"));
    EXPECT_TRUE(logs.contains(LogLevel::info, "Successfully downloaded HTML content from: "));

    // A second record in the same directory gets its own name, so the first file is still there.
    auto again = downloader.download(server.url() + "/page", output);
    EXPECT_NE(again[0], paths[0]);
    EXPECT_EQ(count_files(output), 2u);
}

// The reply's charset reads a page that declares none itself; a byte-order mark comes first.
TEST_F(RequestsDownloaderTest, ReadsThePageInTheCharsetItIsServedIn) {
    html::RequestsDownloader downloader;
    // The first element spells out the pair type, from which the type of the list is deduced; the
    // second, in bare braces, converts to it.
    for (const auto& [target, text] : {std::pair<std::string, std::string>{"/cyrillic", "<p>\u041f\u0440\u0438\u0432\u0435\u0442</p>"},
                                       {"/utf16", "<p>\u00fc"}}) {
        auto paths = downloader.download(server.url() + target, dir.str());
        EXPECT_EQ(zanth_tessel::utils::read_json_file(paths.at(0))["content"], text) << target;
    }
}

// Which failures the session's policy repeats, how often, and what reaches the caller.
TEST_F(RequestsDownloaderTest, RetriesOnlyWhatThePolicyNames) {
    struct Case {
        const char* target;
        int max_retries;
        // Count of 503 replies set up for the case. Nine is more than any row can use up, so the
        // server never recovers there; with 2, the third request is served and one of the three
        // retries stays unused.
        int unavailable;
        int expected_requests;
        bool succeeds;
    } cases[] = {
        {"/missing", 3, 0, 1, false},  // 404: not retried
        {"/busy", 2, 9, 3, false},     // 503 each time: 1 + max_retries, then RetryError
        {"/busy", 0, 9, 1, false},
        {"/busy", 3, 2, 3, true},      // served on the third try
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " max_retries " + std::to_string(c.max_retries));
        // The count before the call is subtracted below and also keeps the output directories
        // apart: the /busy rows write to out0/busy, out3/busy and out4/busy.
        int before = requests_to(c.target);
        // Set anew for each row, as a row can leave some over: the second one uses 3 of its 9.
        unavailable_left = c.unavailable;
        html::RequestsDownloader downloader(c.max_retries);
        std::vector<double> waits;
        // Takes the place of the real wait between tries, so the retries cost no time.
        downloader.set_sleep([&](double s) { waits.push_back(s); });
        zanth_core::LogCapture logs;
        std::string output = dir.file(std::string("out") + std::to_string(before) + c.target);
        if (c.succeeds) {
            EXPECT_EQ(downloader.download(server.url() + c.target, output).size(), 1u);
        } else {
            // The exception type depends on the row, so the loop accepts any; the two calls after
            // it pin down the types.
            EXPECT_ANY_THROW(downloader.download(server.url() + c.target, output));
            EXPECT_TRUE(logs.contains(LogLevel::error, "Failed to download HTML content from " + server.url() + c.target + ": "));
            EXPECT_EQ(count_files(output), 0u);
        }
        EXPECT_EQ(requests_to(c.target) - before, c.expected_requests);
    }
    html::RequestsDownloader downloader(1);
    downloader.set_sleep([](double) {});
    unavailable_left = 9;
    EXPECT_THROW(downloader.download(server.url() + "/busy", dir.str()), rq::RetryError);
    EXPECT_THROW(downloader.download(server.url() + "/missing", dir.str()), rq::HTTPError);
}

TEST_F(RequestsDownloaderTest, AMaxRetriesOptionRebuildsTheSessionForGood) {
    html::RequestsDownloader downloader(3);
    auto first = downloader.session();
    downloader.download(server.url() + "/page", dir.str(), {{"max_retries", 3}});
    // Passing the value already in force keeps the session, and with it whatever the session
    // holds.
    EXPECT_EQ(downloader.session(), first);
    downloader.download(server.url() + "/page", dir.str(), {{"max_retries", 5}});
    EXPECT_EQ(downloader.max_retries(), 5);
    EXPECT_NE(downloader.session(), first);
    auto second = downloader.session();
    // A call without the option goes on with 5 and the rebuilt session, unlike a timeout option,
    // which lasts for one call.
    downloader.download(server.url() + "/page", dir.str());
    EXPECT_EQ(downloader.session(), second);
    EXPECT_EQ(downloader.settings()["max_retries"], 5);
}

TEST_F(RequestsDownloaderTest, TheSessionKeepsCookiesBetweenCalls) {
    html::RequestsDownloader downloader;
    downloader.download(server.url() + "/login", dir.str());
    // The server answers with the Cookie header it received, so the record's content shows what
    // the client sent.
    auto path = downloader.download(server.url() + "/whoami", dir.str());
    EXPECT_EQ(zanth_tessel::utils::read_json_file(path[0])["content"], "sid=s1");
}

// A call without a time-out of its own is still bounded by the HTTP client's default limits.
TEST_F(RequestsDownloaderTest, ATimeoutOptionAppliesToThatCallOnly) {
    html::RequestsDownloader downloader(0, 0.2);
    EXPECT_THROW(downloader.download(server.url() + "/held", dir.str()), rq::ConnectionError);
    // The null timeout lifts the 0.2 s limit for this call, and the checks below find the stored
    // limit unchanged.
    EXPECT_EQ(downloader.download(server.url() + "/slow", dir.str(), {{"timeout", nullptr}}).size(), 1u);
    EXPECT_EQ(downloader.timeout(), 0.2);
    EXPECT_EQ(downloader.settings()["transfer_limits"]["idle_timeout"], 0.2);
    EXPECT_EQ(html::RequestsDownloader().settings()["transfer_limits"],
              (zanth_tessel::Value{{"connect_timeout", 10.0}, {"timeout", nullptr}, {"idle_timeout", 60.0},
                                   {"min_rate", 1024.0}, {"rate_window", 60.0}}));
}

TEST_F(RequestsDownloaderTest, AUrlWithoutSchemeFailsBeforeAnyRequest) {
    html::RequestsDownloader downloader;
    zanth_core::LogCapture logs;
    EXPECT_THROW(downloader.download("127.0.0.1/page", dir.str()), rq::MissingSchema);
    EXPECT_TRUE(logs.contains(LogLevel::error, "Failed to download HTML content from 127.0.0.1/page: "));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(count_files(dir.path()), 0u);
}

}  // namespace

namespace {

// The server's address with user info put in front of the host.
std::string with_credentials(const std::string& url) {
    // Steps over "://" to the start of the host. The address must have a scheme: without one, npos
    // + 3 wraps round to 2.
    auto at = url.find("://") + 3;
    return url.substr(0, at) + "alice:s3cr3t@" + url.substr(at);
}

}  // namespace

// A URL's user info reaches neither the record's source nor its file name.
TEST_F(RequestsDownloaderTest, UserInfoStaysOutOfTheRecordAndItsName) {
    html::RequestsDownloader downloader;
    zanth_core::LogCapture logs;
    auto paths = downloader.download(with_credentials(server.url()) + "/moved", dir.str());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].find("alice"), std::string::npos) << paths[0];
    auto record = zanth_tessel::utils::read_json_file(paths[0]);
    EXPECT_EQ(record["element_metadata"]["source"], server.url() + "/moved");
    // The whole record is turned to text, so user info in any field would be found.
    EXPECT_EQ(zanth_tessel::json::dumps(record).find("s3cr3t"), std::string::npos);
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
}
