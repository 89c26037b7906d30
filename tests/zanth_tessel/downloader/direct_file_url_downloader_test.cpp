#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/raw_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/requests_errors.hpp"

namespace dl = zanth_tessel::downloader;
namespace rq = zanth_tessel::net::requests;
using zt_test::RawConnection;
using zt_test::RawHttpServer;
using zt_test::RawRequest;

namespace {

std::vector<std::unique_ptr<dl::DirectFileURLDownloader>> make_holder;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    return out;
}

std::unique_ptr<dl::DirectFileURLDownloader> make(std::vector<double>& waits) {
    auto d = std::make_unique<dl::DirectFileURLDownloader>(
        4, zanth_tessel::Value{{"max_retries", 3}, {"jitter", false}, {"timeout", 0.5}});
    d->set_sleep([&waits](double s) { waits.push_back(s); });
    return d;
}

const std::string kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

// A transfer cut after 10 bytes resumes with Range; the answer to the range decides whether the
// file is appended to or started over.
TEST(DirectFileURLDownloaderTest, ResumesWithRangeAndChecksTheAnswer) {
    struct Case {
        const char* name;
        std::string second;            // the reply to the resumed request
        std::vector<std::string> ranges;  // Range headers seen, per request
    } cases[] = {
        {"206 that fits", RawHttpServer::reply(206, "Partial Content", kBody.substr(10), {{"Content-Range", "bytes 10-35/36"}, {"Content-Type", "text/plain"}}),
         {"", "bytes=10-"}},
        {"200 rewrites", RawHttpServer::reply(200, "OK", kBody, {{"Content-Type", "text/plain"}}), {"", "bytes=10-"}},
        {"206 at another offset", RawHttpServer::reply(206, "Partial Content", kBody.substr(5), {{"Content-Range", "bytes 5-35/36"}, {"Content-Type", "text/plain"}}),
         {"", "bytes=10-", ""}},
    };
    for (const auto& c : cases) {
        int calls = 0;
        RawHttpServer server([&](const RawRequest&, RawConnection& conn) {
            ++calls;
            if (calls == 1) conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n\r\n" + kBody.substr(0, 10));
            else if (calls == 2) conn.send(c.second);
            else conn.send(RawHttpServer::reply(200, "OK", kBody, {{"Content-Type", "text/plain"}}));
        });
        zt_test::TempDir dir;
        std::vector<double> waits;
        auto& d = *make_holder.emplace_back(make(waits));
        zanth_core::LogCapture logs;
        auto paths = d.download(server.url() + "/f", dir.str());
        ASSERT_EQ(paths.size(), 1u) << c.name;
        EXPECT_EQ(read(paths[0]), kBody) << c.name;
        EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".txt") << c.name;
        EXPECT_EQ(files_in(dir.str()).size(), 1u) << c.name;
        std::vector<std::string> ranges;
        for (const auto& r : server.requests()) {
            ranges.push_back(r.header("range"));
            EXPECT_EQ(r.header("accept-encoding"), "identity");
        }
        EXPECT_EQ(ranges, c.ranges) << c.name;
        EXPECT_EQ(waits, (std::vector<double>{1.0})) << c.name;
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Request failed on attempt 1/4. Retrying in 1.00s."));
    }
}

TEST(DirectFileURLDownloaderTest, StatusDecidesRetriesAndNoFileIsLeft) {
    int calls = 0;
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        ++calls;
        if (r.target == "/missing") conn.send(RawHttpServer::reply(404, "Not Found", "no"));
        else if (calls < 3) conn.send(RawHttpServer::reply(503, "Service Unavailable", "busy"));
        else conn.send(RawHttpServer::reply(200, "OK", "%PDF-1.4\n%fake\n"));
    });
    zt_test::TempDir dir;
    std::vector<double> waits;
    auto& d = *make_holder.emplace_back(make(waits));
    auto paths = d.download(server.url() + "/busy", dir.str());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".pdf");  // from the content
    EXPECT_EQ(read(paths[0]), "%PDF-1.4\n%fake\n");
    calls = 10;
    EXPECT_THROW(d.download(server.url() + "/missing", dir.str()), rq::HTTPError);
    EXPECT_EQ(files_in(dir.str()).size(), 1u);
    EXPECT_THROW(d.download(server.url() + "/x", dir.str(), {{"extension", "."}}), zanth_tessel::ValueError);
    EXPECT_EQ(files_in(dir.str()).size(), 1u);
    auto named = d.download(server.url() + "/x", dir.str(), {{"extension", "TXT"}});
    EXPECT_EQ(named[0].substr(named[0].size() - 4), ".TXT");
}

TEST(DirectFileURLDownloaderTest, ExtensionFromHeaders) {
    struct Case {
        const char* disposition;
        const char* type;
        const char* expected;
    } cases[] = {
        {"attachment; filename=\"Report.PDF\"", "", ".pdf"},
        {"INLINE; filename='a.Docx'", "", ".docx"},
        {"filename=\"a.pdf\"", "text/plain", ".txt"},
        {"attachment; filename*=UTF-8''na%C3%AFve.CSV", "", ".csv"},
        {"attachment; filename=\"\"", "text/html; charset=utf-8", ".html"},
        {"attachment; filename=noext", "", ".unknown"},
        {"", "application/octet-stream; x=1", ".unknown"},
        {"", "Application/Octet-Stream", ".bin"},  // only the exact spelling means "unknown"
        {"", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"", "IMAGE/JPEG", ".jpg"},
        {"", "", ".unknown"},
    };
    dl::DirectFileURLDownloader d;
    for (const auto& c : cases) {
        zanth_tessel::net::HttpResponse response;
        if (*c.disposition) response.headers.emplace_back("content-disposition", c.disposition);
        if (*c.type) response.headers.emplace_back("content-type", c.type);
        EXPECT_EQ(d.extension_from_response(response), c.expected) << c.disposition << " | " << c.type;
    }
}

TEST(DirectFileURLDownloaderTest, NormalisedOutputPath) {
    EXPECT_EQ(dl::join_normalised(".", "f"), "f");
    EXPECT_EQ(dl::join_normalised("a//b/./", "f"), "a/b/f");
    EXPECT_EQ(dl::join_normalised("/tmp/x/", "f"), "/tmp/x/f");
}

}  // namespace
