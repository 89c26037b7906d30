#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/raw_http_server.hpp"
#include "net/http_client.hpp"
#include "net/requests_errors.hpp"
#include "net/retry.hpp"

namespace net = zanth_tessel::net;
namespace rq = zanth_tessel::net::requests;
using zt_test::RawConnection;
using zt_test::RawHttpServer;
using zt_test::RawRequest;

namespace {

net::HttpClient requests_client() {
    net::HttpClientOptions options;
    options.errors = net::ErrorFamily::requests;
    options.timeout = 0;
    options.max_redirects = 30;
    options.http11 = true;
    return net::HttpClient(options);
}

// Each broken reply maps to the kind requests raises for it.
TEST(RequestsTransportTest, BrokenRepliesMapToRequestsKinds) {
    RawHttpServer server([](const RawRequest& request, RawConnection& c) {
        if (request.target == "/cut") {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        } else if (request.target == "/stall-head") {
            c.stall(120000);  // silent until the server goes: the client's limit fires first
        } else if (request.target == "/stall-body") {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123");
            c.stall(120000);
        } else if (request.target == "/garbage") {
            c.send("GARBAGE REPLY\r\n\r\n");
        } else if (request.target == "/bad-gzip") {
            c.send(RawHttpServer::reply(200, "OK", "not gzip at all", {{"Content-Encoding", "gzip"}}));
        } else if (request.target == "/to-file") {
            c.send(RawHttpServer::reply(302, "Found", "", {{"Location", "file:///etc/passwd"}}));
        } else if (request.target == "/loop") {
            c.send(RawHttpServer::reply(302, "Found", "", {{"Location", "/loop"}}));
        } else {
            c.send(RawHttpServer::reply(404, "Not Found", "missing"));
        }
    });
    auto client = requests_client();
    auto get = [&](const std::string& path) {
        net::HttpRequest request;
        request.url = server.url() + path;
        // Only the replies the server holds meet a short limit.
        request.idle_timeout = path.rfind("/stall", 0) == 0 ? 0.3 : 30.0;
        return client.request(request);
    };
    EXPECT_THROW(get("/cut"), rq::ChunkedEncodingError);
    EXPECT_THROW(get("/stall-head"), rq::ReadTimeout);
    try {
        get("/stall-body");
        FAIL();
    } catch (const rq::ConnectionError& e) {
        EXPECT_STREQ(e.kind(), "ConnectionError");
    }
    EXPECT_THROW(get("/bad-gzip"), rq::ContentDecodingError);
    // A redirect to another scheme names its target; a reply that is not HTTP says so.
    try {
        get("/to-file");
        FAIL();
    } catch (const rq::InvalidSchema& e) {
        EXPECT_EQ(std::string(e.what()), "No connection adapters were found for 'file:///etc/passwd'");
    }
    try {
        get("/garbage");
        FAIL();
    } catch (const rq::InvalidSchema& e) {
        FAIL() << e.what();
    } catch (const rq::ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "Connection aborted: the reply is not HTTP (" + server.url() + "/garbage)");
    }
    EXPECT_THROW(get("/loop"), rq::TooManyRedirects);
    auto missing = get("/missing");
    try {
        rq::raise_for_status(missing);
        FAIL();
    } catch (const rq::HTTPError& e) {
        EXPECT_EQ(std::string(e.what()), "404 Client Error: Not Found for url: " + server.url() + "/missing");
        EXPECT_EQ(e.status(), 404);
    }
    net::HttpRequest bare;
    bare.url = "127.0.0.1/x";
    EXPECT_THROW(client.request(bare), rq::MissingSchema);
    EXPECT_TRUE(rq::is_instance<zanth_tessel::ValueError>(rq::MissingSchema("x")));
    EXPECT_TRUE(rq::is_instance<rq::Timeout>(rq::ConnectTimeout("x")));
    EXPECT_FALSE(rq::is_instance<rq::Timeout>(rq::ConnectionError("x")));
    bare.url = server.url() + "/x";
    bare.ca_file = "/nonexistent/ca.pem";
    EXPECT_THROW(client.request(bare), zanth_tessel::OSError);
    EXPECT_EQ(server.requests().size(), 7u + 31u);  // the loop: 30 redirects followed; the last two never sent
}

// The sink sees only a success body, batched to its buffer size; an error body stays in memory.
TEST(RequestsTransportTest, SinkGetsSuccessBodiesInBatchesAndHeadersGoOut) {
    std::string big(10000, 'x');
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        if (request.target == "/err") c.send(RawHttpServer::reply(503, "Service Unavailable", "oops"));
        else c.send(RawHttpServer::reply(206, "Partial Content", big, {{"Content-Range", "bytes 5-10004/10005"}}));
    });
    auto client = requests_client();
    std::vector<std::size_t> pieces;
    int opened = 0;
    net::HttpRequest request;
    request.url = server.url() + "/file";
    request.headers = {{"Range", "bytes=5-"}};
    request.accept_encoding = "identity";
    request.sink = net::BodySink{[&](const net::HttpResponse& head) {
                                     ++opened;
                                     EXPECT_EQ(head.status, 206);
                                     EXPECT_EQ(head.header("content-range"), "bytes 5-10004/10005");
                                 },
                                 [&](std::string_view piece) { pieces.push_back(piece.size()); }, 4096};
    auto reply = client.request(request);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808}));
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=5-");
    EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
    request.url = server.url() + "/err";
    opened = 0;
    reply = client.request(request);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(reply.body, "oops");
}

// What a sink throws is raised by the request once libcurl has returned, and the client goes on.
TEST(RequestsTransportTest, ASinkThatThrowsFailsItsRequestOnly) {
    RawHttpServer server([&](const RawRequest&, RawConnection& c) { c.send(RawHttpServer::reply(200, "OK", std::string(10000, 'x'))); });
    auto client = requests_client();
    net::HttpRequest request;
    request.url = server.url() + "/file";
    request.accept_encoding = "identity";
    request.sink = net::BodySink{[](const net::HttpResponse&) {},
                                 [](std::string_view) { throw std::runtime_error("the disk is full"); }, 4096};
    try {
        client.request(request);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the disk is full");
    }
    request.sink.reset();
    EXPECT_EQ(client.request(request).body.size(), 10000u);
}

// urllib3's policy: statuses and failures before the head are retried within `total`.
TEST(RequestsTransportTest, Urllib3RetryCountsTotalAndHonoursRetryAfter) {
    int calls = 0;
    RawHttpServer server([&](const RawRequest& request, RawConnection& c) {
        ++calls;
        if (request.target == "/busy") c.send(RawHttpServer::reply(503, "Service Unavailable", "", {{"Retry-After", "500"}}));
        else if (request.target == "/flaky" && calls < 3) c.stall(1);  // closes before the head
        else c.send(RawHttpServer::reply(200, "OK", "fine"));
    });
    auto client = requests_client();
    std::vector<double> waits;
    net::Urllib3Retry policy;
    policy.total = 3;
    policy.status_forcelist = {429, 500, 502, 503, 504};
    policy.backoff_factor = 1;
    policy.sleep = [&](double s) { waits.push_back(s); };
    net::HttpRequest request;
    request.url = server.url() + "/flaky";
    EXPECT_EQ(net::send_with_retry(client, request, policy).body, "fine");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(waits, (std::vector<double>{2.0}));  // 0 after the first failure is no sleep
    calls = 0;
    waits.clear();
    std::vector<std::string> said;
    policy.on_wait = [&](const std::string& what) { said.push_back(what); };
    request.url = server.url() + "/busy";
    EXPECT_THROW(net::send_with_retry(client, request, policy), rq::RetryError);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(waits, (std::vector<double>{120.0, 120.0, 120.0}));
    // A wait a server asks for is said before it is taken.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "503 from " + server.url() + "/busy asks to retry after 500 s: waiting 120 s, retry 1 of 3");
    EXPECT_DOUBLE_EQ(net::wait_exponential_jitter(1, 10, 1, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(net::wait_exponential_jitter(1, 10, 5, 0.5), 10);
    EXPECT_DOUBLE_EQ(net::wait_exponential(1, 10, 3), 4);
}

}  // namespace
