#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/chroma_server.hpp"
#include "common/local_http_server.hpp"
#include "common/raw_http_server.hpp"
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
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
    net::HttpClient client(options);
    EXPECT_THROW(client.get(server_.url() + "/slow"), net::ReadTimeout);
    std::string down = "http://127.0.0.1:" + std::to_string(zt_test::free_port()) + "/";
    try {
        client.get(down);
        FAIL() << "no error";
    } catch (const net::ConnectError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
    }
}

TEST(UrlTest, RedactsUserInfoQueryAndFragment) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://u:p@host:9200/idx/_search?api_key=x#f", "https://host:9200/idx/_search"},
        {"http://host", "http://host"},
        {"http://token@host/a", "http://host/a"},
        {"host/path?q", "host/path"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::redact_url(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// A stop request ends a transfer whose peer is silent, promptly and as CancelledError; a token
// already stopped sends nothing.
TEST(HttpClientStopTest, StopRequestAbortsASilentTransfer) {
    zt_test::LocalHttpServer server;
    server.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    server.start();
    net::HttpClient client;
    std::stop_source source;
    net::HttpRequest request;
    request.url = server.url() + "/stall";
    request.stop = source.get_token();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.request(request), zanth_tessel::CancelledError);
    auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(elapsed, std::chrono::milliseconds(200 + 400));
    EXPECT_THROW(client.request(request), zanth_tessel::CancelledError);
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
