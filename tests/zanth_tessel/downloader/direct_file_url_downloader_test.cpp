#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <zlib.h>

#include "common/raw_http_server.hpp"
#include "common/temp_dir.hpp"
#include "net/requests_errors.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"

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
        4, zanth_tessel::Value{{"max_retries", 3}, {"jitter", false}, {"timeout", 30.0}});
    d->set_sleep([&waits](double s) { waits.push_back(s); });
    return d;
}

const std::string kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

// A transfer cut after 10 bytes resumes with Range (If-Range names the version the file holds);
// the answer to the range decides whether the file is appended to or started over: a part of
// another version, another length or another range would join two versions.
TEST(DirectFileURLDownloaderTest, ResumesWithRangeAndChecksTheAnswer) {
    const std::string kOther = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210";
    auto part = [](const std::string& body, const std::string& range, const std::string& etag) {
        return RawHttpServer::reply(206, "Partial Content", body,
                                    {{"Content-Range", range}, {"ETag", etag}, {"Content-Type", "text/plain"}});
    };
    struct Case {
        const char* name;
        std::string second;            // the reply to the resumed request
        std::vector<std::string> ranges;  // Range headers seen, per request
    } cases[] = {
        {"206 that fits", part(kBody.substr(10), "bytes 10-35/36", "\"v1\""), {"", "bytes=10-"}},
        {"200 rewrites", RawHttpServer::reply(200, "OK", kBody, {{"Content-Type", "text/plain"}}), {"", "bytes=10-"}},
        {"206 at another offset", part(kBody.substr(5), "bytes 5-35/36", "\"v1\""), {"", "bytes=10-", ""}},
        {"206 of a new version", part(kOther.substr(10), "bytes 10-35/36", "\"v2\""), {"", "bytes=10-", ""}},
        {"206 of a shorter range", part(kBody.substr(10, 11), "bytes 10-20/36", "\"v1\""), {"", "bytes=10-", ""}},
        {"206 of another length", part(kOther.substr(10) + "12345", "bytes 10-40/41", "\"v1\""), {"", "bytes=10-", ""}},
        {"206 without the version", RawHttpServer::reply(206, "Partial Content", kBody.substr(10), {{"Content-Range", "bytes 10-35/36"}}),
         {"", "bytes=10-", ""}},
    };
    for (const auto& c : cases) {
        int calls = 0;
        RawHttpServer server([&](const RawRequest&, RawConnection& conn) {
            ++calls;
            if (calls == 1)
                conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nETag: \"v1\"\r\nContent-Length: 36\r\n\r\n" +
                          kBody.substr(0, 10));
            else if (calls == 2) conn.send(c.second);
            else conn.send(RawHttpServer::reply(200, "OK", kBody, {{"Content-Type", "text/plain"}, {"ETag", "\"v1\""}}));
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
            EXPECT_EQ(r.header("if-range"), r.header("range").empty() ? "" : "\"v1\"") << c.name;
            EXPECT_EQ(r.header("accept-encoding"), "identity");
        }
        EXPECT_EQ(ranges, c.ranges) << c.name;
        EXPECT_EQ(waits, (std::vector<double>{1.0})) << c.name;
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "Request failed on attempt 1/4. Retrying in 1.00s."));
    }
}

// The status decides what is retried; a 429 or 503 that says when to come back is waited for.
TEST(DirectFileURLDownloaderTest, StatusDecidesRetriesAndNoFileIsLeft) {
    int calls = 0;
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        ++calls;
        if (r.target == "/missing") conn.send(RawHttpServer::reply(404, "Not Found", "no"));
        else if (r.target == "/later" && calls == 1) conn.send(RawHttpServer::reply(429, "Too Many Requests", "", {{"Retry-After", "7"}}));
        else if (r.target == "/later" && calls == 2) conn.send(RawHttpServer::reply(503, "Service Unavailable", "", {{"Retry-After", "999"}}));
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
    // A Retry-After outlasts the back-off (at most 120 s, as urllib3 takes it).
    calls = 0;
    waits.clear();
    d.download(server.url() + "/later", dir.str());
    EXPECT_EQ(waits, (std::vector<double>{7.0, 120.0}));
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

// The saved page holds the served bytes; the reply's charset stays beside it, so the page is read
// as served. A later download of a reply that names none leaves no word behind.
TEST(DirectFileURLDownloaderTest, TheRepliesCharsetReadsTheSavedPage) {
    const std::string cyrillic = "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>";
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        const char* type = r.target == "/named" ? "text/html; charset=windows-1251" : "text/html";
        conn.send(RawHttpServer::reply(200, "OK", cyrillic, {{"Content-Type", type}}));
    });
    zt_test::TempDir dir;
    dl::DirectFileURLDownloader d;
    using zanth_tessel::loader::PageText;
    const std::string named = d.download(server.url() + "/named", dir.str()).at(0);
    EXPECT_EQ(read(named), cyrillic);
    EXPECT_EQ(PageText::decode(read(named), PageText::saved_content_type(named)), "<p>\u041f\u0440\u0438\u0432\u0435\u0442</p>");
    const std::string unnamed = d.download(server.url() + "/unnamed", dir.str()).at(0);
    EXPECT_EQ(PageText::saved_content_type(unnamed), "");
}

// A body that stalls fails the download at the configured limit and leaves no partial file; a
// body over the byte bound fails too, also when a resumed part takes the file over it.
TEST(DirectFileURLDownloaderTest, StalledAndOversizedBodiesLeaveNoFile) {
    int calls = 0;
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        ++calls;
        if (r.target == "/stall") {
            conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n\r\n" + kBody.substr(0, 10));
            conn.stall(120000);  // until the server goes: the client's limit ends it
        } else if (r.header("range").empty()) {
            conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n\r\n" + kBody.substr(0, 10));
        } else {
            conn.send(RawHttpServer::reply(206, "Partial Content", kBody.substr(10), {{"Content-Range", "bytes 10-35/36"}}));
        }
    });
    zt_test::TempDir dir;
    std::vector<double> waits;
    dl::DirectFileURLDownloader stalled(4, zanth_tessel::Value{{"max_retries", 1}, {"jitter", false}, {"timeout", 0.3}});
    stalled.set_sleep([&](double s) { waits.push_back(s); });
    EXPECT_THROW(stalled.download(server.url() + "/stall", dir.str()), rq::ConnectionError);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(files_in(dir.str()).empty());

    // Each reply fits 30 bytes; the file they make does not.
    dl::DirectFileURLDownloader bounded(4, zanth_tessel::Value{{"max_retries", 1}, {"jitter", false}}, 30);
    bounded.set_sleep([&](double s) { waits.push_back(s); });
    try {
        bounded.download(server.url() + "/f", dir.str());
        FAIL() << "no error";
    } catch (const rq::RequestException& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 30 bytes"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(files_in(dir.str()).empty());
}

// A download is bounded without any option: the default byte limit and the HTTP client's default
// limits are in force, and a configured time-out replaces the idle limit.
TEST(DirectFileURLDownloaderTest, DefaultLimitsAreInForce) {
    auto settings = dl::DirectFileURLDownloader().settings();
    EXPECT_EQ(settings["max_bytes"], dl::direct_file_url_downloader::DEFAULT_MAX_BYTES);
    EXPECT_EQ(settings["transfer_limits"], (zanth_tessel::Value{{"connect_timeout", 10.0}, {"timeout", nullptr},
                                                                {"idle_timeout", 60.0}, {"min_rate", 1024.0},
                                                                {"rate_window", 60.0}}));
    auto configured = dl::DirectFileURLDownloader(65536, zanth_tessel::Value{{"timeout", 90}}).settings();
    EXPECT_EQ(configured["transfer_limits"]["idle_timeout"], 90.0);
    EXPECT_EQ(configured["transfer_limits"]["connect_timeout"], 90.0);
    EXPECT_EQ(configured["transfer_limits"]["rate_window"], 90.0);
}

// Two downloads on one instance keep their resume state apart: a coded body in one (whose next
// attempt must start from zero) does not stop the other from resuming with Range. The second
// download starts while the first waits to retry; the first retries once the second has failed.
TEST(DirectFileURLDownloaderTest, ConcurrentDownloadsKeepTheirResumeStateApart) {
    // A coded body cut half-way: enough arrives decoded to open the file.
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 7919) + " ";
    std::string packed(compressBound(text.size()), '\0');
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(text.data()), text.size()),
              Z_OK);
    packed.resize(packed_size);
    std::mutex mutex;
    std::map<std::string, int> calls;
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        int n;
        {
            std::lock_guard lock(mutex);
            n = ++calls[r.target];
        }
        if (n == 1 && r.target == "/coded")
            conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: deflate\r\nContent-Length: " +
                      std::to_string(packed.size()) + "\r\n\r\n" + packed.substr(0, packed.size() / 2));
        else if (n == 1)
            conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n\r\n" + kBody.substr(0, 10));
        else if (r.header("range") == "bytes=10-")
            conn.send(RawHttpServer::reply(206, "Partial Content", kBody.substr(10),
                                           {{"Content-Range", "bytes 10-35/36"}, {"Content-Type", "text/plain"}}));
        else conn.send(RawHttpServer::reply(200, "OK", kBody, {{"Content-Type", "text/plain"}}));
    });
    dl::DirectFileURLDownloader d(4, zanth_tessel::Value{{"max_retries", 1}, {"jitter", false}});
    std::promise<void> plain_waits, coded_failed;
    std::atomic<int> sleeps{0};
    d.set_sleep([&](double) {
        if (sleeps++ == 0) {
            plain_waits.set_value();
            coded_failed.get_future().wait_for(std::chrono::seconds(60));  // the bound only catches a hang
        } else {
            coded_failed.set_value();
        }
    });
    zt_test::TempDir dir;
    std::vector<std::string> plain, coded;
    std::string plain_error, coded_error;
    std::thread first([&] {
        try {
            plain = d.download(server.url() + "/plain", dir.file("a"));
        } catch (const std::exception& e) {
            plain_error = e.what();
        }
    });
    plain_waits.get_future().wait_for(std::chrono::seconds(60));
    std::thread second([&] {
        try {
            coded = d.download(server.url() + "/coded", dir.file("b"));
        } catch (const std::exception& e) {
            coded_error = e.what();
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(plain_error, "");
    EXPECT_EQ(coded_error, "");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(read(plain[0]), kBody);
    std::map<std::string, std::vector<std::string>> ranges;
    for (const auto& r : server.requests()) ranges[r.target].push_back(r.header("range"));
    EXPECT_EQ(ranges["/plain"], (std::vector<std::string>{"", "bytes=10-"}));
    EXPECT_EQ(ranges["/coded"], (std::vector<std::string>{"", ""}));
}

TEST(DirectFileURLDownloaderTest, NormalisedOutputPath) {
    EXPECT_EQ(dl::join_normalised(".", "f"), "f");
    EXPECT_EQ(dl::join_normalised("a//b/./", "f"), "a/b/f");
    EXPECT_EQ(dl::join_normalised("/tmp/x/", "f"), "/tmp/x/f");
}

}  // namespace
