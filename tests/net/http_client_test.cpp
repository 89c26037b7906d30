#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <zlib.h>

#include "common/free_port.hpp"
#include "common/local_http_server.hpp"
#include "common/local_https_server.hpp"
#include "common/raw_http_server.hpp"
#include "common/test_certificates.hpp"
#include "net/requests_errors.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"

namespace net = zanth_tessel::net;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Token") + "|" + req.body, "text/plain");
        });
        s.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Until the test ends (the bound only catches a test that never does): the client's
            // limit must fire first.
            held_.wait_for(std::chrono::seconds(60));
            res.set_content("late", "text/plain");
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "file:///etc/passwd");
        });
        s.Get("/to-echo", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/landing");
        });
        s.Get("/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
        server_.start();
    }
    void TearDown() override { release_.set_value(); }
    std::promise<void> release_;
    std::shared_future<void> held_ = release_.get_future().share();
    zt_test::LocalHttpServer server_;
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReusesTheSession) {
    net::HttpClient client;
    for (int i = 0; i < 3; ++i) {
        auto reply = client.post_json(server_.url() + "/echo", "{\"n\":" + std::to_string(i) + "}", {{"X-Token", "t"}});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "t|{\"n\":" + std::to_string(i) + "}");
        EXPECT_EQ(reply.header("content-type"), "text/plain");
    }
}

TEST_F(HttpClientTest, ErrorStatusBecomesHTTPStatusErrorWithoutCredentials) {
    net::HttpClient client;
    std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/status/500?api_key=k123";
    auto reply = client.get(url);
    EXPECT_EQ(reply.status, 500);
    try {
        net::HttpClient::check(reply);
        FAIL() << "no error";
    } catch (const net::HTTPStatusError& e) {
        EXPECT_EQ(e.status(), 500);
        std::string text = e.what();
        EXPECT_NE(text.find("HTTP 500"), std::string::npos);
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("k123"), std::string::npos) << text;
    }
}

TEST_F(HttpClientTest, FollowsHttpRedirectsButRefusesOtherSchemes) {
    net::HttpClient client;
    EXPECT_EQ(client.get(server_.url() + "/to-echo").body, "landed");
    EXPECT_THROW(client.get(server_.url() + "/to-file"), zanth_tessel::Exception);
    EXPECT_THROW(client.get("file:///etc/passwd"), zanth_tessel::ValueError);
    EXPECT_THROW(client.get("ftp://127.0.0.1/x"), zanth_tessel::ValueError);
}

TEST_F(HttpClientTest, TimeoutsAndRefusedConnectionsHaveTheirKinds) {
    net::HttpClientOptions options;
    options.timeout = 0.3;
    net::HttpClient impatient(options);
    EXPECT_THROW(impatient.get(server_.url() + "/slow"), net::ReadTimeout);
    std::string down = "http://127.0.0.1:" + std::to_string(zt_test::free_port()) + "/";
    try {
        net::HttpClient().get(down);
        FAIL() << "no error";
    } catch (const net::ConnectError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
    }
}

// A server stopped at once after it started, before its listening thread may have run, still
// stops: that stop was lost and the test waited in the join for good. The bound only catches
// that hang.
TEST(LocalHttpServerTest, StopsRightAfterItStarts) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread([done = std::move(done)]() mutable {
        for (int i = 0; i < 20; ++i) {
            zt_test::LocalHttpServer server;
            server.start();
        }
        done.set_value();
    }).detach();  // a hung join cannot be ended: the thread is left to the process's exit
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stopped server hung";
}

// A refused certificate says why, in both error families: libcurl's own account of the failure,
// not its code's general text.
TEST(HttpClientTls, RefusedCertificatesSayWhy) {
    zt_test::TestCertificates certificates;
    struct Case {
        std::string certificate;
        const char* reason;
    } cases[] = {
        {certificates.expired_certificate(), "certificate has expired"},
        {certificates.other_host_certificate(), "no alternative certificate subject name matches"},
        {certificates.self_signed_certificate(), "self-signed certificate"},
    };
    for (const auto& c : cases) {
        zt_test::LocalHttpsServer server(c.certificate, certificates.server_key());
        server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        server.start();
        for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
            net::HttpClientOptions options;
            options.errors = family;
            options.ca_file = certificates.ca_file();
            try {
                net::HttpClient(options).get(server.url() + "/");
                ADD_FAILURE() << c.reason << ": no error";
            } catch (const zanth_tessel::Exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

// Broken replies that libcurl reports with one general code ("Failure when receiving data from
// the peer") say what broke: a chunk size past 64 bits, and 1xx heads without end (64 MiB of
// them, cut by libcurl's total for all heads).
TEST(HttpClientErrors, ReceiveFailuresSayWhy) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        if (request.target == "/chunk") {
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc");
            return;
        }
        std::string block;
        while (block.size() < 64000) block += "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
        for (int i = 0; i < 1024 && c.send(block); ++i) {
        }
    });
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {{"/chunk", "hexadecimal number in chunked-encoding"}, {"/hints", "Too large response headers"}};
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const auto& c : cases) {
            try {
                client.get(server.url() + c.path);
                ADD_FAILURE() << c.path << ": no error";
            } catch (const zanth_tessel::Exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

// User info and the values of credential-like parameters go, the fragment too; the rest of the
// query stays, so that pages that differ by it are told apart in logs.
TEST(UrlTest, RedactsUserInfoCredentialParametersAndFragment) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://u:p@host:9200/idx/_search?api_key=x&q=1#f", "https://host:9200/idx/_search?api_key=***&q=1"},
        {"http://host", "http://host"},
        {"http://token@host/a", "http://host/a"},
        {"host/path?q", "host/path?q"},
        {"http://host/list?page=2&sort=name", "http://host/list?page=2&sort=name"},
        {"http://host/s?X-Amz-Signature=abc&X-Amz-Credential=k%2F1&id=7&", "http://host/s?X-Amz-Signature=***&X-Amz-Credential=***&id=7&"},
        {"http://host/a?access%5Ftoken=t&Session=s&pw", "http://host/a?access%5Ftoken=***&Session=***&pw"},
        {"http://host/a#token=t", "http://host/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::redact_url(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// A stop request ends a transfer whose peer is silent, at once and as CancelledError; a token
// already stopped sends nothing. The stop comes once the server holds the request, and the bound
// only catches a stop that waits for the client's own 30 s limit.
TEST(HttpClientStopTest, StopRequestAbortsASilentTransfer) {
    std::promise<void> arrived;
    std::atomic<int> requests{0};
    zt_test::RawHttpServer server([&](const zt_test::RawRequest&, zt_test::RawConnection& connection) {
        if (requests++ == 0) arrived.set_value();
        connection.stall(120000);  // silent until the server goes
    });
    net::HttpClient client;
    std::stop_source source;
    net::HttpRequest request;
    request.url = server.url() + "/stall";
    request.stop = source.get_token();
    std::thread stopper([&] {
        arrived.get_future().wait();
        source.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.request(request), zanth_tessel::CancelledError);
    auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_THROW(client.request(request), zanth_tessel::CancelledError);
    EXPECT_EQ(requests, 1);
}

}  // namespace

namespace {

// The session's jar: a cookie set on a redirect reaches the landing page, later requests carry
// it, a path-bound cookie stays on its path, Max-Age=0 deletes, and a client without a jar sends
// none.
TEST(HttpClientCookies, SessionKeepsCookiesAcrossRequestsAndRedirects) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& connection) {
        using H = std::vector<std::pair<std::string, std::string>>;
        std::string sent = request.header("cookie");
        if (request.target == "/login")
            connection.send(zt_test::RawHttpServer::reply(
                302, "Found", "", H{{"Location", "/home"}, {"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "deep=1; Path=/deep"}}));
        else if (request.target == "/logout")
            connection.send(zt_test::RawHttpServer::reply(200, "OK", sent, H{{"Set-Cookie", "sid=gone; Max-Age=0; Path=/"}}));
        else connection.send(zt_test::RawHttpServer::reply(200, "OK", sent));
    });
    net::HttpClientOptions options;
    options.cookies = true;
    net::HttpClient client(options);
    EXPECT_EQ(client.get(server.url() + "/login").body, "sid=abc");
    EXPECT_EQ(client.get(server.url() + "/other").body, "sid=abc");
    std::string deep = client.get(server.url() + "/deep/x").body;
    EXPECT_NE(deep.find("deep=1"), std::string::npos);
    EXPECT_NE(deep.find("sid=abc"), std::string::npos);
    EXPECT_EQ(client.get(server.url() + "/logout").body, "sid=abc");
    EXPECT_EQ(client.get(server.url() + "/other").body, "");

    net::HttpClient plain;
    EXPECT_EQ(plain.get(server.url() + "/login").body, "");
    EXPECT_EQ(plain.get(server.url() + "/other").body, "");
}

}  // namespace

namespace {

using zt_test::RawConnection;
using zt_test::RawHttpServer;
using zt_test::RawRequest;

// The limits a request runs under: a deadline alone bounds it; without one the idle limit and
// the least rate apply, the request's own idle limit replacing the client's and widening the
// rate window; connecting is always bounded.
TEST(HttpClientLimits, EveryRequestIsBoundedByDefault) {
    struct Case {
        const char* name;
        double client_timeout;
        std::optional<double> timeout, idle;
        double connect;
        std::optional<double> whole, idle_limit;
        double min_rate, window;
    } cases[] = {
        {"client deadline", 30, {}, {}, 10, 30, {}, 0, 0},
        {"short request deadline", 30, 4, {}, 4, 4, {}, 0, 0},
        {"no deadline", 0, {}, {}, 10, {}, 60, 1024, 60},
        {"own idle limit", 0, {}, 90, 90, {}, 90, 1024, 90},
        {"short idle limit", 0, {}, 2, 2, {}, 2, 1024, 60},
        {"request turns the deadline off", 30, 0, {}, 10, {}, 60, 1024, 60},
    };
    for (const auto& c : cases) {
        net::HttpClientOptions options;
        options.timeout = c.client_timeout;
        net::HttpClient client(options);
        net::HttpRequest request;
        request.timeout = c.timeout;
        request.idle_timeout = c.idle;
        auto limits = client.limits(request);
        EXPECT_EQ(limits.connect_timeout, c.connect) << c.name;
        EXPECT_EQ(limits.timeout, c.whole) << c.name;
        EXPECT_EQ(limits.idle_timeout, c.idle_limit) << c.name;
        EXPECT_EQ(limits.min_rate, c.min_rate) << c.name;
        EXPECT_EQ(limits.rate_window, c.window) << c.name;
    }
}

// A server that goes silent meets the client's idle limit, and one that trickles a byte at a time
// the least rate, with no limit of the request's own, in both error families. The limits are the
// test's own and small; the server would go on for minutes.
TEST(HttpClientLimits, SilentAndTricklingServersFailWithoutALimitOfTheRequest) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        if (request.target == "/silent-head") {
            c.stall(120000);
        } else if (request.target == "/silent-body") {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123");
            c.stall(120000);
        } else {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            for (int i = 0; i < 1200 && c.send("x"); ++i) c.stall(100);
        }
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        options.timeout = 0;
        options.idle_timeout = 0.5;
        options.min_rate = 1000;
        options.rate_window = 0.5;
        net::HttpClient client(options);
        bool requests = family == net::ErrorFamily::requests;
        for (const char* path : {"/silent-head", "/silent-body", "/trickle"}) {
            auto start = std::chrono::steady_clock::now();
            try {
                client.get(server.url() + path);
                ADD_FAILURE() << path << ": no error";
            } catch (const net::ReadTimeout& e) {
                EXPECT_FALSE(requests) << path << ": " << e.what();
                if (std::string(path) == "/trickle") {
                    EXPECT_NE(std::string(e.what()).find("fell below 1000 bytes/s"), std::string::npos) << e.what();
                }
            } catch (const net::requests::ReadTimeout& e) {
                EXPECT_TRUE(requests && std::string(path) == "/silent-head") << path << ": " << e.what();
            } catch (const net::requests::ConnectionError& e) {
                EXPECT_TRUE(requests && std::string(path) != "/silent-head") << path << ": " << e.what();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << path;
        }
    }
}

// A folded header line continues the header before it (a HEAD probe reads the file name of a
// Content-Disposition given on two lines).
TEST(HttpClientHeaders, FoldedLinesJoinTheHeaderBefore) {
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Disposition: attachment;\r\n filename=\"a.pdf\"\r\n"
               "X-Two: one\r\n\ttwo\r\n   three\r\nContent-Length: 0\r\n\r\n");
    });
    net::HttpClient client;
    net::HttpRequest request;
    request.method = "HEAD";
    request.url = server.url() + "/f";
    auto reply = client.request(request);
    EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"a.pdf\"");
    EXPECT_EQ(reply.header("x-two"), "one two three");
    EXPECT_EQ(reply.headers.size(), 3u);
}

// A chunked body followed by trailer lines without end (also lines that begin like a status
// line, which start no new reply after a body), and a head of more header lines than any reply
// needs, all stop at the cap on header bytes with an error that says so, in both error families.
// The trailers would go on for 64 MiB.
TEST(HttpClientHeaders, EndlessTrailersAndHugeHeadsAreCut) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        bool trailers = request.target != "/head";
        std::string line = request.target == "/status-trailers" ? "HTTP/1.1: x\r\n" : "X-Filler: " + std::string(1000, 'f') + "\r\n";
        if (trailers) {
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n");
        } else {
            c.send("HTTP/1.1 200 OK\r\n");
        }
        std::string block;
        while (block.size() < 64000) block += line;
        for (int i = 0; i < 1024 && c.send(block); ++i) {
        }
        c.send(trailers ? "\r\n" : "Content-Length: 0\r\n\r\n");
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const char* path : {"/trailers", "/status-trailers", "/head"}) {
            try {
                client.get(server.url() + path);
                ADD_FAILURE() << path << ": no error";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("headers too large"), std::string::npos) << path << ": " << e.what();
            }
        }
    }
}

// A server that echoes the request in its error body shows none of the request's credentials in
// the error message: headers, URL user info, credential query values and named secrets, also
// percent-encoded, and also across the cut of the excerpt.
TEST(HttpClientCredentials, EchoedCredentialsNeverReachTheMessage) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        // The query key's value starts two bytes before the excerpt's cut at 300.
        std::string echo = std::string(281, '.') + " " + request.method + " " + request.target + "\n";
        for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\n";
        echo += request.body;
        c.send(RawHttpServer::reply(401, "Unauthorized", echo));
    });
    net::HttpClient client;
    net::HttpRequest request;
    request.method = "POST";
    request.url = "http://alice:pw%2F789@127.0.0.1:" + std::to_string(server.port()) + "/x?api_key=q0000&page=2";
    request.headers = {{"Authorization", "Bearer tok123tok"}, {"X-API-Key", "key456key"}, {"Accept", "text/plain"},
                       {"Cookie", "theme=dark; sid=c00kie9"}};
    request.body = R"({"secret": "s3cr3t/val"})";
    request.secrets = {"s3cr3t/val"};
    auto reply = client.request(request);
    EXPECT_NE(reply.body.find("tok123tok"), std::string::npos);  // the body itself is the caller's
    try {
        net::HttpClient::check(reply);
        FAIL() << "no error";
    } catch (const net::HTTPStatusError& e) {
        std::string text = e.what();
        for (const char* secret : {"=q0", "tok123", "key456", "pw%2F789", "pw/789", "s3cr3t", "alice"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        EXPECT_NE(text.find("api_key=**"), std::string::npos) << text;  // cut inside the mark
    }
    EXPECT_EQ(net::remove_credentials("page=2 tok123tok", request), "page=2 ***");
    EXPECT_EQ(net::remove_credentials("session c00kie9", request), "session ***");
}

// A cookie the session's jar adds to a request is a credential too: an error body that echoes
// it shows "***". Control characters of server text (error body, status reason) come escaped, so
// no log line can be forged.
TEST(HttpClientCredentials, JarCookiesAndControlCharactersNeverReachTheMessage) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        if (request.target == "/login") {
            c.send(RawHttpServer::reply(200, "OK", "", {{"Set-Cookie", "sid=jarSecret77; Path=/"}}));
            return;
        }
        std::string body = "echo " + request.header("cookie") + "\nFAKE 2026 [root] [error] forged\x1b[2J";
        c.send(RawHttpServer::reply(403, "No\rFAKE line", body));
    });
    net::HttpClientOptions options;
    options.cookies = true;
    net::HttpClient client(options);
    client.get(server.url() + "/login");
    auto reply = client.get(server.url() + "/x");
    EXPECT_EQ(reply.error_excerpt, "echo sid=***\\nFAKE 2026 [root] [error] forged\\x1b[2J");
    EXPECT_EQ(reply.reason, "No\\rFAKE line");
}

std::string deflated(const std::string& data, int window_bits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Coded bodies are decoded whole (gzip, two gzip members, deflate with and without its zlib
// wrapping, several codings undone last first), and one whose stream was cut short (also an inner
// one) is an error even though every byte the server announced arrived; so are more than five
// codings, where libcurl and urllib3 stop too.
TEST(HttpClientCodings, CodedBodiesAreDecodedAndACutStreamIsAnError) {
    const std::string text(20000, 'z');
    const std::string gz = deflated(text, 31);
    struct Case {
        const char* path;
        const char* coding;
        std::string body;
        bool whole;
        std::string expected;
    } cases[] = {
        {"/gzip", "gzip", gz, true, text},
        {"/members", "gzip", deflated("one ", 31) + deflated("two", 31), true, "one two"},
        {"/zlib", "deflate", deflated(text, 15), true, text},
        {"/raw", "deflate", deflated(text, -15), true, text},
        {"/triple", "gzip, gzip, gzip", deflated(deflated(gz, 31), 31), true, text},
        {"/gzip-deflate", "deflate, identity, gzip", deflated(deflated(text, 15), 31), true, text},
        {"/cut", "gzip", gz.substr(0, gz.size() - 10), false, ""},
        {"/cut-inner", "gzip, gzip", deflated(gz.substr(0, gz.size() - 10), 31), false, ""},
        {"/six", "gzip, gzip, gzip, gzip, gzip, gzip", deflated(deflated(deflated(deflated(deflated(gz, 31), 31), 31), 31), 31),
         false, ""},
        {"/not", "gzip", "not gzip at all", false, ""},
        {"/brotli", "br", "\x0b\x02\x80hi\x03", false, ""},
    };
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        for (const auto& k : cases)
            if (request.target == k.path) c.send(RawHttpServer::reply(200, "OK", k.body, {{"Content-Encoding", k.coding}}));
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const auto& k : cases) {
            if (k.whole) {
                EXPECT_EQ(client.get(server.url() + k.path).body, k.expected) << k.path;
                continue;
            }
            try {
                client.get(server.url() + k.path);
                ADD_FAILURE() << k.path << ": no error";
            } catch (const net::requests::ContentDecodingError& e) {
                EXPECT_EQ(family, net::ErrorFamily::requests) << k.path;
            } catch (const net::TransportError& e) {
                EXPECT_EQ(family, net::ErrorFamily::httpx) << k.path;
                EXPECT_NE(std::string(e.what()).find("Failed to decode the response body"), std::string::npos) << e.what();
            }
        }
    }
}

// Transfer codings other than chunked are undone as content codings are, after them (they were
// applied over them), into memory and into a sink alike; one the client cannot undo is refused
// by name rather than saved coded.
TEST(HttpClientCodings, TransferCodingsAreUndone) {
    const std::string text(20000, 't');
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    struct Case {
        const char* path;
        std::string head;
        std::string body;
        bool whole;
    } cases[] = {
        {"/gzip-chunked", "Transfer-Encoding: gzip, chunked", chunk(deflated(text, 31)) + "0\r\n\r\n", true},
        {"/gzip-to-close", "Transfer-Encoding: gzip", deflated(text, 31), true},
        {"/deflate-over-gzip", "Content-Encoding: gzip\r\nTransfer-Encoding: deflate, chunked",
         chunk(deflated(deflated(text, 31), 15)) + "0\r\n\r\n", true},
        {"/cut", "Transfer-Encoding: gzip, chunked", chunk(deflated(text, 31).substr(0, 40)) + "0\r\n\r\n", false},
        {"/brotli", "Transfer-Encoding: br, chunked", chunk("\x0b\x02\x80hi\x03") + "0\r\n\r\n", false},
    };
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        for (const auto& k : cases)
            if (request.target == k.path) c.send("HTTP/1.1 200 OK\r\n" + k.head + "\r\n\r\n" + k.body);
    });
    net::HttpClient client;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        std::string sunk;
        net::HttpRequest to_sink;
        to_sink.url = server.url() + k.path;
        to_sink.sink = net::BodySink{[](const net::HttpResponse&) {}, [&](std::string_view piece) { sunk += piece; }};
        if (k.whole) {
            EXPECT_EQ(client.get(server.url() + k.path).body, text);
            client.request(to_sink);
            EXPECT_EQ(sunk, text);
            continue;
        }
        try {
            client.get(server.url() + k.path);
            ADD_FAILURE() << "no error";
        } catch (const net::TransportError& e) {
            EXPECT_NE(std::string(e.what()).find(k.path == std::string("/cut") ? "gzip stream ended early" : "valid br"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_THROW(client.request(to_sink), net::TransportError);
    }
}

// A reply with two Content-Length values that disagree, in two headers or in one list, is refused,
// as requests refuses it; one repeated with the same value is fine.
TEST(HttpClientHeaders, ConflictingContentLengthsAreRefused) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        std::string lengths = request.target == "/same"       ? "Content-Length: 5\r\nContent-Length: 5"
                              : request.target == "/same-list" ? "Content-Length: 5, 5"
                              : request.target == "/list"      ? "Content-Length: 5, 6"
                                                               : "Content-Length: 5\r\nContent-Length: 6";
        c.send("HTTP/1.1 200 OK\r\n" + lengths + "\r\n\r\nhello!");
    });
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    net::HttpClient client(options);
    EXPECT_EQ(client.get(server.url() + "/same").body, "hello");
    EXPECT_EQ(client.get(server.url() + "/same-list").body, "hello");
    for (const char* path : {"/conflict", "/list"}) {
        try {
            client.get(server.url() + path);
            ADD_FAILURE() << path << ": no error";
        } catch (const net::requests::InvalidHeader& e) {
            EXPECT_NE(std::string(e.what()).find("Content-Length contained multiple unmatching values (5, 6)"), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(net::HttpClient().get(server.url() + path), net::TransportError) << path;
    }
}

// Framing libcurl reads too kindly fails in both families, where libcurl made an empty page of
// it: a size "0xaec" (read as 0, the page then trailers), a trailer line without a colon, and a
// trailer line past libcurl's own bound, said as that bound (a header fault: requests' family
// gives InvalidHeader, which no retry policy repeats). A 304 is no redirect, whatever it names:
// its head is the reply, and its Location is not fetched.
TEST(HttpClientHeaders, FramingLibcurlReadsTooKindlyIsRefused) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (request.target == "/hex") c.send(head + "0xaec\r\n<html><p>page</p></html>\r\n\r\n");
        else if (request.target == "/colonless") c.send(head + "5\r\nhello\r\n0\r\nno colon\r\n\r\n");
        else if (request.target == "/long-trailer") c.send(head + "5\r\nhello\r\n0\r\nX: " + std::string(4093, 't') + "\r\n\r\n");
        else if (request.target == "/not-modified")
            c.send("HTTP/1.1 304 Not Modified\r\nLocation: /target\r\nETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "0\r\n\r\n");
        else c.send(RawHttpServer::reply(200, "OK", "a,b\n1,2\n", {{"Content-Type", "text/csv"}}));
    });
    const std::pair<const char*, const char*> refused[] = {
        {"/hex", "Invalid chunked body: a chunk size that is not a hexadecimal number from "},
        {"/colonless", "Invalid chunked body: a trailer line that is not a \"name: value\" field from "},
        {"/long-trailer", "Invalid chunked body: a trailer line longer than 4093 bytes (libcurl's bound on one trailer) from "},
    };
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const auto& [path, message] : refused) {
            try {
                client.get(server.url() + path);
                ADD_FAILURE() << path << ": no error";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), message + server.url() + path);
                if (family == net::ErrorFamily::requests) {
                    EXPECT_EQ(dynamic_cast<const net::requests::InvalidHeader*>(&e) != nullptr, std::string(path) != "/hex") << path;
                }
            }
        }
        auto not_modified = client.get(server.url() + "/not-modified");
        EXPECT_EQ(not_modified.status, 304);
        EXPECT_EQ(not_modified.header("etag"), "\"v1\"");
        EXPECT_EQ(not_modified.body, "");
    }
    for (const auto& request : server.requests()) EXPECT_NE(request.target, "/target");
}

// Trailers change nothing of how the body was framed or coded: a gzip body cut in half and then a
// trailer that looks like a status line is still an error, and a whole one keeps its decoding
// whatever Content-Encoding or Content-Length a trailer names. Heads of 1xx replies and of a
// followed redirect (with a body and trailers) before the final one are dropped, and the final
// head is what the reply shows; after a 3xx that is not followed, a trailer shaped like a status
// line is still a trailer.
TEST(HttpClientHeaders, TrailersChangeNothingOfTheBody) {
    std::string text(300000, 'q');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 23);
    const std::string gz = deflated(text, 31);
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        auto chunk = [](const std::string& data) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return size + data + "\r\n";
        };
        std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (request.target == "/cut")
            c.send(head + chunk(gz.substr(0, gz.size() / 2)) + "0\r\nHTTP/1.1: x\r\n\r\n");
        else if (request.target == "/whole")
            c.send(head + chunk(gz) + "0\r\nHTTP/1.1: x\r\nContent-Encoding: identity\r\nContent-Length: 3\r\n\r\n");
        else if (request.target == "/choices")  // a 3xx libcurl does not follow: no head comes after it
            c.send("HTTP/1.1 300 Multiple Choices\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "0\r\nHTTP/1.1 200 x: y\r\nContent-Type: application/x-injected\r\n\r\n");
        else if (request.target == "/moved")  // a redirect's body and trailers, which libcurl skips
            c.send("HTTP/1.1 302 Found\r\nLocation: /hints\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("moved away") +
                   "0\r\nHTTP/1.1: x\r\nX-Trailer: 1\r\n\r\n");
        else
            c.send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + RawHttpServer::reply(200, "OK", "final", {{"X-Final", "1"}}));
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        try {
            client.get(server.url() + "/cut");
            ADD_FAILURE() << "a cut gzip body was taken for whole";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("the gzip stream ended early"), std::string::npos) << e.what();
        }
        auto whole = client.get(server.url() + "/whole");
        EXPECT_EQ(whole.body, text);
        EXPECT_EQ(whole.header("content-encoding"), "gzip");
        auto choices = client.get(server.url() + "/choices");
        EXPECT_EQ(choices.status, 300);
        EXPECT_EQ(choices.header("content-type"), "text/html");
        for (const char* path : {"/hints", "/moved"}) {
            auto hinted = client.get(server.url() + path);
            EXPECT_EQ(hinted.body, "final") << path;
            EXPECT_EQ(hinted.header("x-final"), "1") << path;
            EXPECT_EQ(hinted.header("link"), "") << path;
        }
    }
}

// URLs requests sends quoted arrive quoted: a space, tab or CR/LF in the path, "@" in the user.
TEST(HttpClientRequestsUrls, AreQuotedAsRequestsSendsThem) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        c.send(RawHttpServer::reply(200, "OK", request.target + "|" + request.header("authorization")));
    });
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    net::HttpClient client(options);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(client.get(" " + base + "/a b/c\td\r\ne?q=x y ").body, "/a%20b/c%09d%0D%0Ae?q=x%20y|");
    EXPECT_EQ(client.get("http://us@er:pw@127.0.0.1:" + std::to_string(server.port()) + "/x").body,
              "/x|Basic dXNAZXI6cHc=");  // "us@er:pw"
}

}  // namespace

namespace {

// A 101 nobody asked for is a failed fetch in both error families, whether a whole reply, an
// endless stream (1 GiB at most, so only a hang would hold the test) or nothing follows it.
TEST(HttpClientHeaders, AnUnaskedSwitchOfProtocolsFails) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        c.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
        if (request.target == "/reply") c.send(RawHttpServer::reply(200, "OK", "<html>second</html>"));
        if (request.target != "/endless") return;
        const std::string block(65536, 'w');
        for (int i = 0; i < 16384 && c.send(block); ++i) {
        }
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const char* path : {"/reply", "/endless", "/bare"}) {
            try {
                auto reply = client.get(server.url() + path);
                ADD_FAILURE() << path << ": taken as a reply of status " << reply.status << ": " << reply.body.substr(0, 40);
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("unexpected 101 Switching Protocols from " + server.url() + path),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

}  // namespace

namespace {

// A coding named on a folded line is undone like one on the first line; a length split by a
// fold is no length (libcurl frames the body by the first line alone), so the reply is refused
// rather than cut at 5 of its 32 bytes; so is a folded Location, which libcurl would follow to its
// first line alone.
TEST(HttpClientHeaders, FoldedCodingsCountAndFoldedLengthsAreRefused) {
    const std::string gz = deflated("<html>unfolded</html>", 31);
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        if (request.target == "/coding")
            c.send("HTTP/1.1 200 OK\r\nContent-Encoding: identity,\r\n gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                   "\r\n\r\n" + gz);
        else if (request.target == "/moved")
            c.send("HTTP/1.1 302 Found\r\nLocation: /first\r\n -part\r\nContent-Length: 0\r\n\r\n");
        else if (request.target == "/first" || request.target == "/first-part")
            c.send(RawHttpServer::reply(200, "OK", "landed"));
        else
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n 0\r\n\r\n" + std::string(32, 'x'));
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        EXPECT_EQ(client.get(server.url() + "/coding").body, "<html>unfolded</html>");
        try {
            auto reply = client.get(server.url() + "/length");
            ADD_FAILURE() << "kept " << reply.body.size() << " bytes";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("folded"), std::string::npos) << e.what();
        }
        try {
            auto reply = client.get(server.url() + "/moved");
            ADD_FAILURE() << "followed to " << reply.url;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid location header: folded"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

// A followed redirect's body, which libcurl reads and drops, counts against a small bound: an
// endless one fails at once in both error families instead of holding the call (1 GiB at most,
// so only a hang would hold the test); a short one is skipped as before.
TEST(HttpClientLimits, AFollowedRedirectsBodyIsBounded) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        if (request.target == "/landing") {
            c.send(RawHttpServer::reply(200, "OK", "landed"));
            return;
        }
        c.send("HTTP/1.1 302 Found\r\nLocation: /landing\r\nTransfer-Encoding: chunked\r\n\r\n");
        if (request.target == "/short") {
            c.send("5\r\nmoved\r\n0\r\n\r\n");
            return;
        }
        const std::string chunk = "10000\r\n" + std::string(65536, 'r') + "\r\n";
        for (int i = 0; i < 16384 && c.send(chunk); ++i) {
        }
    });
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        EXPECT_EQ(client.get(server.url() + "/short").body, "landed");
        try {
            client.get(server.url() + "/endless");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Redirect body larger than 1048576 bytes from " + server.url() + "/endless"),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace

namespace {

// Replies that are wrong the same way on every try fail at once and say what is wrong: a folded
// line right after the status line (libcurl refuses it before a callback sees it; it was taken
// for a broken connection and tried four times), a redirect target that cannot be parsed (named,
// not the URL asked for), and a chunk-size line whose extension never ends (cut at its bound
// rather than held until the least rate gives up, 60 s later, though bytes flow).
TEST(HttpClientErrors, RepliesWrongOnEveryTryFailAtOnceSayingWhat) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        if (request.target == "/fold-first") c.send("HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 2\r\n\r\nok");
        if (request.target == "/bad-target") c.send("HTTP/1.1 302 Found\r\nLocation: http://[bad/x\r\nContent-Length: 0\r\n\r\n");
        if (request.target != "/extension") return;
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=");
        const std::string block(65536, 'e');
        for (int i = 0; i < 16384 && c.send(block); ++i) {
        }
    });
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {{"/fold-first", "Invalid header: a folded line right after the status line"},
                 {"/bad-target", "Invalid URL in the Location header: 'http://[bad/x' (from "},
                 {"/extension", "Invalid chunked body: a chunk line longer than 65536 bytes"}};
    for (auto family : {net::ErrorFamily::httpx, net::ErrorFamily::requests}) {
        net::HttpClientOptions options;
        options.errors = family;
        net::HttpClient client(options);
        for (const auto& c : cases) {
            try {
                client.get(server.url() + c.path);
                ADD_FAILURE() << c.path << ": no error";
            } catch (const zanth_tessel::Exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
    // A session that retries broken connections leaves the folded head alone after one try.
    const std::size_t before = server.requests().size();
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    net::HttpClient client(options);
    net::HttpRequest request;
    request.url = server.url() + "/fold-first";
    EXPECT_THROW(net::send_with_retry(client, request, net::Urllib3Retry{}), net::requests::InvalidHeader);
    EXPECT_EQ(server.requests().size(), before + 1);
}

}  // namespace
