#include "net/crawl/engine.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/crawl_site.hpp"
#include "common/raw_http_server.hpp"
#include "net/crawl/crawl_spider.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {
namespace {

using zt_test::CrawlSite;

struct Seen {
    std::map<std::string, int> statuses;      // response URL -> status
    std::map<std::string, std::string> bodies;
    std::map<std::string, std::string> failures;  // request URL -> kind
    std::map<std::string, std::string> failure_messages;  // request URL -> message
};

// Follows every link of every text response and records what reached it.
class FollowSpider : public Spider {
public:
    FollowSpider(const Kwargs& kwargs, Seen& seen) : Spider("follow_spider", kwargs), seen_(seen) {
        start_urls = string_list(kwargs.get("start_urls"));
        allowed_domains = string_list(kwargs.get("allowed_domains"));
    }
    Generator<Request> start() override {
        for (const auto& url : start_urls) {
            Request request(url);
            request.errback = [this](const Failure& f) { return record(f); };
            co_yield std::move(request);
        }
    }
    Generator<Request> parse(Response& response) override {
        seen_.statuses[response.url()] = response.status();
        seen_.bodies[response.url()] = response.body();
        if (!response.is_text()) co_return;
        for (const auto& link : LinkExtractor().extract_links(response)) {
            Request request(link.url);
            request.errback = [this](const Failure& f) { return record(f); };
            co_yield std::move(request);
        }
    }

private:
    Task record(const Failure& failure) {
        seen_.failures[failure.request.url] = failure.kind;
        seen_.failure_messages[failure.request.url] = failure.message;
        co_return;
    }
    Seen& seen_;
};

CrawlStats run_crawl(Seen& seen, const Value& settings, const Kwargs& kwargs) {
    SpiderType type{"FollowSpider", &spider_type(), settings, [&seen](Settings& s, const Kwargs& k) {
                        auto spider = std::make_unique<FollowSpider>(k, seen);
                        spider->attach(s);
                        Spider::apply_custom_settings(s, k);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    return crawl(type, kwargs);
}

std::string links(const std::vector<std::string>& hrefs) {
    std::string body = "<html><body>";
    for (const auto& h : hrefs) body += "<a href=\"" + h + "\">x</a>";
    return body + "</body></html>";
}

TEST(CrawlEngine, FollowsLinksOnceWithinDomainsDepthAndExtensions) {
    CrawlSite site;
    site.start();
    std::string other = "http://localhost:" + std::to_string(site.port());
    site.html("/", links({"/a", "/b", "/a#frag", "/doc.pdf", other + "/offsite", "mailto:x@y", "/b?"}));
    site.html("/a", links({"/", "/c"}));
    site.html("/b", links({"/a"}));
    site.html("/c", links({"/d"}));
    site.html("/d", links({}));
    Seen seen;
    auto stats = run_crawl(seen, {{"DEPTH_LIMIT", 2}},
                           Kwargs{{"start_urls", Value::array({site.url("/")})}, {"allowed_domains", Value::array({"127.0.0.1"})}});
    EXPECT_EQ(stats.finish_reason, "finished");
    EXPECT_EQ(site.hits("/"), 1);  // start request has no dont_filter here: the link back to it is a duplicate
    EXPECT_EQ(site.hits("/a"), 1);
    EXPECT_EQ(site.hits("/b"), 1);
    EXPECT_EQ(site.hits("/c"), 1);
    EXPECT_EQ(site.hits("/d"), 0);  // depth 3
    EXPECT_EQ(site.hits("/doc.pdf"), 0);
    EXPECT_EQ(site.hits("/offsite"), 0);
    EXPECT_EQ(seen.statuses.size(), 4u);
}

TEST(CrawlEngine, RedirectsRetriesAndErrorStatuses) {
    CrawlSite site;
    site.page("/r1", {302, {{"Location", "/r2"}}, ""});
    site.page("/r2", {301, {{"Location", "/final"}}, ""});
    site.html("/final", "<html>done</html>");
    site.html("/after-refresh", "<html>refreshed</html>");
    for (int i = 0; i < 30; ++i)
        site.page("/chain" + std::to_string(i), {302, {{"Location", "/chain" + std::to_string(i + 1)}}, ""});
    site.page("/loop", {302, {{"Location", "/loop2"}}, ""});
    site.page("/loop2", {302, {{"Location", "/loop"}}, ""});
    site.page("/ftp", {302, {{"Location", "ftp://127.0.0.1/file"}}, ""});
    site.dynamic("/flaky", [](const httplib::Request&, int hit) {
        if (hit < 2) return CrawlSite::Page{503, {}, "busy"};
        return CrawlSite::Page{200, {{"Content-Type", "text/plain"}}, "ok"};
    });
    site.page("/broken", {500, {}, "no"});
    site.page("/gone", {404, {}, "no"});
    site.html("/refresh", R"(<html><head><meta http-equiv="refresh" content="0; url=/after-refresh"></head></html>)");
    site.start();
    Seen seen;
    std::vector<std::string> urls;
    for (auto p : {"/r1", "/chain0", "/loop", "/ftp", "/flaky", "/broken", "/gone", "/refresh"}) urls.push_back(site.url(p));
    run_crawl(seen, Value::object(), Kwargs{{"start_urls", urls}});
    EXPECT_EQ(seen.statuses.count(site.url("/final")), 1u);
    EXPECT_EQ(seen.statuses.count(site.url("/after-refresh")), 1u);
    // A loop ends at the duplicate filter, a long chain at the redirect limit.
    EXPECT_EQ(site.hits("/loop") + site.hits("/loop2"), 2);
    EXPECT_EQ(seen.failures[site.url("/chain20")], "IgnoreRequest");
    EXPECT_EQ(site.hits("/chain20"), 1);
    EXPECT_EQ(site.hits("/chain21"), 0);
    EXPECT_EQ(seen.statuses[site.url("/flaky")], 200);
    EXPECT_EQ(site.hits("/flaky"), 3);
    EXPECT_EQ(site.hits("/broken"), 3);  // the first try and RETRY_TIMES (2) more
    EXPECT_EQ(seen.failures[site.url("/broken")], "HttpError");
    EXPECT_EQ(seen.failures[site.url("/gone")], "HttpError");
    EXPECT_EQ(seen.statuses.count(site.url("/gone")), 0u);
    EXPECT_TRUE(seen.failures.count("ftp://127.0.0.1/file") == 0 && seen.statuses.size() == 3) << seen.statuses.size();
}

TEST(CrawlEngine, BodiesAreDecodedAndBounded) {
    CrawlSite site;
    site.page("/gz", {200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, zt_test::gzip("<html>zipped</html>")});
    site.page("/big", {200, {{"Content-Type", "text/html"}}, std::string(5000, 'x')});
    site.dynamic("/bomb", [](const httplib::Request&, int) {
        return CrawlSite::Page{200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
                               zt_test::gzip(std::string(1 << 20, 'a'))};
    });
    site.start();
    Seen seen;
    zanth_core::LogCapture logs;
    run_crawl(seen, {{"DOWNLOAD_MAXSIZE", 4096}},
              Kwargs{{"start_urls", Value::array({site.url("/gz"), site.url("/big"), site.url("/bomb")})}});
    EXPECT_EQ(seen.bodies[site.url("/gz")], "<html>zipped</html>");
    EXPECT_EQ(seen.statuses.count(site.url("/big")), 0u);
    EXPECT_EQ(seen.statuses.count(site.url("/bomb")), 0u);  // decoded bytes count
    EXPECT_EQ(seen.failures[site.url("/big")], "IgnoreRequest");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "larger than download max size"));
}

// What a transfer's callback throws (here a log sink's, on the warning it is handed there) never
// unwinds through libcurl: it fails that request, or its robots.txt, and the crawl goes on.
TEST(CrawlEngine, AThrowWhileReceivingFailsOnlyItsRequest) {
    struct ThrowingSink : logging::Sink {
        void write(const logging::Record& record) override {
            if (record.message.find("larger than download warn size") != std::string::npos)
                throw RuntimeError("the sink refused the record");
        }
    };
    logging::SinkRegistration throwing(std::make_shared<ThrowingSink>());
    CrawlSite site;
    site.page("/warned", {200, {{"Content-Type", "text/html"}}, std::string(5000, 'x')});
    site.html("/plain", "<html>small</html>");
    site.page("/robots.txt", {200, {{"Content-Type", "text/plain"}}, "User-agent: *\nDisallow: /plain\n#" + std::string(5000, 'x')});
    site.start();
    Seen seen;
    auto stats = run_crawl(seen, {{"DOWNLOAD_WARNSIZE", 1000}},
                           Kwargs{{"start_urls", Value::array({site.url("/warned"), site.url("/plain")})}});
    EXPECT_EQ(stats.finish_reason, "finished");
    EXPECT_EQ(seen.failures[site.url("/warned")], "RuntimeError");
    EXPECT_EQ(seen.failure_messages[site.url("/warned")], "the sink refused the record");
    EXPECT_EQ(seen.bodies[site.url("/plain")], "<html>small</html>");

    // A robots.txt whose fetch failed cannot be read: the site is disallowed, and said so.
    Seen obeying;
    zanth_core::LogCapture logs;
    stats = run_crawl(obeying, {{"DOWNLOAD_WARNSIZE", 1000}, {"ROBOTSTXT_OBEY", true}},
                      Kwargs{{"start_urls", Value::array({site.url("/plain")})}});
    EXPECT_EQ(stats.finish_reason, "finished");
    EXPECT_EQ(obeying.failures[site.url("/plain")], "IgnoreRequest");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::error, "the sink refused the record"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "its robots.txt could not be read (the sink refused the record)"));
}

// A chunked page followed by trailer lines without end fails at the header cap instead of
// growing until the download time-out (the trailers would go on for 64 MiB), also when the lines
// begin like a status line, which starts no new reply after a body.
TEST(CrawlEngine, EndlessTrailersFailAtTheHeaderCap) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n");
        std::string line = request.target == "/status" ? "HTTP/1.1: x\r\n" : "X-Filler: " + std::string(1000, 'f') + "\r\n";
        std::string block;
        while (block.size() < 64000) block += line;
        for (int i = 0; i < 1024 && c.send(block); ++i) {
        }
        c.send("\r\n");
    });
    Seen seen;
    zanth_core::LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    run_crawl(seen, {{"RETRY_ENABLED", false}},
              Kwargs{{"start_urls", Value::array({server.url() + "/t", server.url() + "/status"})}});
    EXPECT_EQ(seen.statuses.size(), 0u);
    EXPECT_EQ(seen.failures[server.url() + "/t"], "ResponseFailed");
    EXPECT_EQ(seen.failures[server.url() + "/status"], "ResponseFailed");
    EXPECT_NE(seen.failure_messages[server.url() + "/status"].find("Response headers too large"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // not the download time-out
}

// Content-Length values that disagree, in one list or in two headers, fail the response; the same
// value twice does not. Several content codings are undone, and the head of a 1xx reply before
// the final one is not the response's.
TEST(CrawlEngine, LengthsAndCodingsOfTheHead) {
    std::string gz3 = zt_test::gzip(zt_test::gzip(zt_test::gzip("<html>thrice</html>")));
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        const std::string& path = request.target;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
        if (path == "/list") c.send(head + "Content-Length: 5, 50\r\n\r\n" + std::string(50, 'x'));
        else if (path == "/two") c.send(head + "Content-Length: 5\r\nContent-Length: 50\r\n\r\n" + std::string(50, 'x'));
        else if (path == "/same") c.send(head + "Content-Length: 5, 5\r\n\r\nhello");
        else if (path == "/gzip3")
            c.send(head + "Content-Encoding: gzip, gzip, gzip\r\nContent-Length: " + std::to_string(gz3.size()) + "\r\n\r\n" + gz3);
        else
            c.send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + head + "Content-Length: 5\r\n\r\nfinal");
    });
    Seen seen;
    zanth_core::LogCapture logs;
    Value urls = Value::array();
    for (const char* path : {"/list", "/two", "/same", "/gzip3", "/hints"}) urls.push_back(server.url() + path);
    run_crawl(seen, {{"RETRY_ENABLED", false}}, Kwargs{{"start_urls", urls}});
    EXPECT_EQ(seen.failures[server.url() + "/list"], "ResponseFailed");
    EXPECT_EQ(seen.failures[server.url() + "/two"], "ResponseFailed");
    EXPECT_EQ(seen.failure_messages[server.url() + "/list"], "Content-Length contained multiple unmatching values (5, 50)");
    EXPECT_EQ(seen.bodies[server.url() + "/same"], "hello");
    EXPECT_EQ(seen.bodies[server.url() + "/gzip3"], "<html>thrice</html>");
    EXPECT_EQ(seen.bodies[server.url() + "/hints"], "final");
}

// A 101 nobody asked for fails the request whatever follows it: a whole reply, or a stream
// without end (1 GiB at most, so only a hang would hold the test). A folded length (libcurl frames
// by a header's first line alone) refuses the reply, rather than cut it at the first line's 5
// bytes; a coding named on a fold counts, as the crawl undoes the codings itself.
TEST(CrawlEngine, UnaskedSwitchesAndFoldedHeads) {
    std::string gz = zt_test::gzip("<html>unfolded</html>");
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        const std::string& path = request.target;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
        if (path == "/fold-coding")
            c.send(head + "Content-Encoding: identity,\r\n gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz);
        if (path == "/fold-length") c.send(head + "Content-Length: 5\r\n 0\r\n\r\n" + std::string(32, 'x'));
        if (path.starts_with("/fold")) return;
        c.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
        if (path == "/switch-reply") c.send(head + "Content-Length: 5\r\n\r\nsecond");
        const std::string block(65536, 'w');
        for (int i = 0; path == "/switch-endless" && i < 16384 && c.send(block); ++i) {
        }
    });
    Seen seen;
    zanth_core::LogCapture logs;
    Value urls = Value::array();
    for (const char* path : {"/switch-reply", "/switch-endless", "/fold-coding", "/fold-length"}) urls.push_back(server.url() + path);
    run_crawl(seen, {{"RETRY_ENABLED", false}}, Kwargs{{"start_urls", urls}});
    for (const char* path : {"/switch-reply", "/switch-endless"}) {
        EXPECT_EQ(seen.failures[server.url() + path], "ResponseFailed") << path;
        EXPECT_EQ(seen.failure_messages[server.url() + path], "unexpected 101 Switching Protocols from " + server.url() + path);
    }
    EXPECT_EQ(seen.bodies[server.url() + "/fold-coding"], "<html>unfolded</html>");
    EXPECT_EQ(seen.statuses.count(server.url() + "/fold-length"), 0u);
    EXPECT_EQ(seen.failures[server.url() + "/fold-length"], "ResponseFailed");
    EXPECT_EQ(seen.failure_messages[server.url() + "/fold-length"], "Invalid content-length header: folded over several lines");
}

// A rule's callback may take the page's body (a spider that reports pages whole holds each once,
// not twice): the rule's links were read before, so the pages it links to are still crawled.
TEST(CrawlEngine, ARuleCallbackMayTakeTheBody) {
    CrawlSite site;
    site.html("/", links({"/a"}));
    site.html("/a", links({"/b"}));
    site.html("/b", "<html>b</html>");
    site.start();
    std::map<std::string, std::string> taken;
    class TakingSpider : public CrawlSpider {
    public:
        TakingSpider(const Kwargs& kwargs, std::map<std::string, std::string>& taken) : CrawlSpider("taking_spider", kwargs) {
            start_urls = string_list(kwargs.get("start_urls"));
            rules = {Rule{LinkExtractor(), [&taken](Response& r) { return take(r, taken); }, {}, true, {}}};
        }

    private:
        static Generator<Request> take(Response& response, std::map<std::string, std::string>& taken) {
            taken[response.url()] = response.take_body();
            co_return;
        }
    };
    SpiderType type{"TakingSpider", &crawl_spider_type(), Value::object(), [&](Settings& s, const Kwargs& k) {
                        auto spider = std::make_unique<TakingSpider>(k, taken);
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    crawl(type, Kwargs{{"start_urls", Value::array({site.url("/")})}});
    EXPECT_EQ(taken[site.url("/a")], links({"/b"}));
    EXPECT_EQ(taken[site.url("/b")], "<html>b</html>");
}

// A folded line right after the status line fails at once (libcurl refuses it unseen; it was
// retried as a lost connection); a redirect to a place in a page fetches and reports the page
// under its URL alone, not a second time under URL#place; a redirect target that cannot be
// parsed is named in the failure.
TEST(CrawlEngine, HeadsAndRedirectsWrongOnEveryTry) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        const std::string& path = request.target;
        if (path == "/fold-first") c.send("HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 2\r\n\r\nok");
        if (path == "/to-section") c.send("HTTP/1.1 302 Found\r\nLocation: /page#section-2\r\nContent-Length: 0\r\n\r\n");
        if (path == "/bad-target") c.send("HTTP/1.1 302 Found\r\nLocation: http://[bad/x\r\nContent-Length: 0\r\n\r\n");
        if (path == "/page") c.send(zt_test::RawHttpServer::reply(200, "OK", "<html>page</html>", {{"Content-Type", "text/html"}}));
    });
    Seen seen;
    zanth_core::LogCapture logs;
    Value urls = Value::array();
    for (const char* path : {"/fold-first", "/to-section", "/bad-target"}) urls.push_back(server.url() + path);
    run_crawl(seen, Value::object(), Kwargs{{"start_urls", urls}});
    EXPECT_EQ(seen.failures[server.url() + "/fold-first"], "ResponseFailed");
    EXPECT_EQ(seen.failure_messages[server.url() + "/fold-first"], "Invalid header: a folded line right after the status line");
    int tries = 0;
    for (const auto& request : server.requests()) tries += request.target == "/fold-first";
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(seen.bodies.count(server.url() + "/page#section-2"), 0u);
    EXPECT_EQ(seen.bodies[server.url() + "/page"], "<html>page</html>");
    EXPECT_EQ(seen.failure_messages[server.url() + "/bad-target"], "Invalid URL in the Location header: 'http://[bad/x'");
}

// A redirect that is followed has its body read up to a small bound only: one without end (or
// announcing 64 MiB) is cut there and the redirect followed, rather than held up to the download
// max size.
TEST(CrawlEngine, AFollowedRedirectsBodyIsCutShort) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        if (request.target == "/final") {
            c.send(zt_test::RawHttpServer::reply(200, "OK", "<html>done</html>", {{"Content-Type", "text/html"}}));
            return;
        }
        std::string head = "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Type: text/html\r\n";
        if (request.target == "/announced") {
            c.send(head + "Content-Length: 67108864\r\n\r\n");
        } else {
            c.send(head + "Transfer-Encoding: chunked\r\n\r\n");
        }
        const std::string chunk = request.target == "/announced" ? std::string(65536, 'r') : "10000\r\n" + std::string(65536, 'r') + "\r\n";
        for (int i = 0; i < 1024 && c.send(chunk); ++i) {
        }
    });
    Seen seen;
    zanth_core::LogCapture logs;
    run_crawl(seen, {{"RETRY_ENABLED", false}, {"DOWNLOAD_MAXSIZE", 32 << 20}},
              Kwargs{{"start_urls", Value::array({server.url() + "/endless", server.url() + "/announced"})}});
    EXPECT_EQ(seen.bodies[server.url() + "/final"], "<html>done</html>");
    EXPECT_TRUE(seen.failures.empty()) << seen.failures.begin()->first << ": " << seen.failure_messages.begin()->second;
    EXPECT_EQ(server.requests().size(), 3u);  // the final page once: the second redirect to it is a duplicate
}

// A page that announces its length is received into room reserved for it, not into a buffer
// that doubles (and is copied) as the page arrives: a 3 MiB page would end in 4 MiB of buffer.
TEST(CrawlEngine, AnnouncedPagesAreReceivedIntoTheirOwnRoom) {
    const std::size_t size = (3u << 20) + 1000;
    const std::string page = "<html>" + std::string(size - 13, 'w') + "</html>";
    zt_test::RawHttpServer server([&](const zt_test::RawRequest&, zt_test::RawConnection& c) {
        c.send(zt_test::RawHttpServer::reply(200, "OK", page, {{"Content-Type", "text/html"}}));
    });
    std::size_t capacity = 0, received = 0;
    class CapacitySpider : public Spider {
    public:
        CapacitySpider(const Kwargs& kwargs, std::size_t& capacity, std::size_t& received)
            : Spider("capacity_spider", kwargs), capacity_(capacity), received_(received) {
            start_urls = string_list(kwargs.get("start_urls"));
        }
        Generator<Request> parse(Response& response) override {
            received_ = response.body().size();
            capacity_ = response.body().capacity();
            co_return;
        }

    private:
        std::size_t& capacity_;
        std::size_t& received_;
    };
    SpiderType type{"CapacitySpider", &spider_type(), Value::object(), [&](Settings& s, const Kwargs& k) {
                        auto spider = std::make_unique<CapacitySpider>(k, capacity, received);
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    crawl(type, Kwargs{{"start_urls", Value::array({server.url() + "/large"})}});
    EXPECT_EQ(received, size);
    EXPECT_LT(capacity, size + (64u << 10));
}

// A small gzip answer that unpacks to a megabyte of HTML: link extraction reads only the first
// HTML_PARSE_MAXSIZE bytes, so the link near the start is followed and the one at the end not.
TEST(CrawlEngine, LinksComeFromTheFirstBytesOfAHugePage) {
    CrawlSite site;
    std::string page = "<html><body><a href=\"/early\">e</a>" + std::string(1 << 20, ' ') + "<a href=\"/late\">l</a></body></html>";
    site.page("/huge", {200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, zt_test::gzip(page)});
    site.html("/early", "<html>early</html>");
    site.html("/late", "<html>late</html>");
    site.start();
    Seen seen;
    zanth_core::LogCapture logs;
    run_crawl(seen, {{"HTML_PARSE_MAXSIZE", 65536}}, Kwargs{{"start_urls", Value::array({site.url("/huge")})}});
    EXPECT_EQ(seen.bodies[site.url("/huge")].size(), page.size());  // the response itself stays whole
    EXPECT_EQ(site.hits("/early"), 1);
    EXPECT_EQ(site.hits("/late"), 0);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "first 65536 bytes of " + std::to_string(page.size()) + " (HTML_PARSE_MAXSIZE)"));
}

// Four large answers sent at once: with a budget of response bytes, only the oldest transfer
// may pass it, the others wait for room, and every body arrives whole.
TEST(CrawlEngine, ResponseBytesHeldAtOnceStayWithinTheBudget) {
    CrawlSite site;
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    const std::size_t page_size = 400 * 1024;
    for (int i = 0; i < 4; ++i)
        site.dynamic("/p" + std::to_string(i), [&, i](const httplib::Request&, int) {
            std::unique_lock lock(mutex);
            ++arrived;
            all_in.notify_all();
            all_in.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 4; });  // the bound only catches a hang
            return CrawlSite::Page{200, {{"Content-Type", "text/html"}}, std::string(page_size, static_cast<char>('a' + i))};
        });
    site.start();
    Value urls = Value::array();
    for (int i = 0; i < 4; ++i) urls.push_back(site.url("/p" + std::to_string(i)));
    for (long long budget : {0LL, 64LL * 1024}) {
        Seen seen;
        arrived = 0;
        auto stats = run_crawl(seen, {{"DOWNLOAD_HELD_BYTES_MAX", budget}}, Kwargs{{"start_urls", urls}});
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(seen.bodies[site.url("/p" + std::to_string(i))], std::string(page_size, static_cast<char>('a' + i)));
        // Without a budget the count still sees each body whole; how far the four pile up beyond
        // that depends on how the machine schedules the server's writes, so it is not checked.
        if (budget > 0) EXPECT_LE(stats.peak_held_bytes, page_size + budget) << budget;
        else EXPECT_GE(stats.peak_held_bytes, page_size);
    }
}

TEST(CrawlEngine, PageCountBoundClosesTheSpider) {
    CrawlSite site;
    for (int i = 0; i < 30; ++i)
        site.html("/p" + std::to_string(i), links({"/p" + std::to_string(i + 1), "/p" + std::to_string(i + 2)}));
    site.start();
    Seen seen;
    zanth_core::LogCapture logs;
    auto stats = run_crawl(seen, {{"CLOSESPIDER_PAGECOUNT", 5}, {"CONCURRENT_REQUESTS", 1}},
                           Kwargs{{"start_urls", Value::array({site.url("/p0")})}});
    EXPECT_EQ(stats.finish_reason, "closespider_pagecount");
    EXPECT_EQ(stats.responses, 5u);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Closing spider (closespider_pagecount)"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "CLOSESPIDER_PAGECOUNT 5 reached after 5 responses"));
}

TEST(CrawlEngine, TimeoutBoundEndsAStalledCrawl) {
    // The page answers only after the crawl has returned (or after a minute), so the time-out
    // always fires first; the bound on the call only catches a crawl that ignores it.
    std::atomic<bool> returned{false};
    CrawlSite site;
    site.dynamic("/stall", [&returned](const httplib::Request&, int) {
        for (int i = 0; i < 6000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return CrawlSite::Page{200, {}, ""};
    });
    site.start();
    Seen seen;
    zanth_core::LogCapture logs;
    auto begin = std::chrono::steady_clock::now();
    auto stats = run_crawl(seen, {{"CLOSESPIDER_TIMEOUT", 0.3}}, Kwargs{{"start_urls", Value::array({site.url("/stall")})}});
    returned = true;
    EXPECT_EQ(stats.finish_reason, "closespider_timeout");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "CLOSESPIDER_TIMEOUT 0.3 s reached after 0 responses"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

// Credentials of a request follow a redirect only to the same scheme, host and port.
TEST(CrawlEngine, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
    CrawlSite other;
    std::mutex mutex;
    std::map<std::string, std::string> seen_auth;  // path -> Authorization + "|" + Cookie
    auto record = [&](CrawlSite& site, const std::string& path) {
        site.dynamic(path, [&, path](const httplib::Request& req, int) {
            std::lock_guard lock(mutex);
            seen_auth[path] = req.get_header_value("Authorization") + "|" + req.get_header_value("Cookie");
            return CrawlSite::Page{200, {{"Content-Type", "text/html"}}, "<html>x</html>"};
        });
    };
    record(other, "/elsewhere");
    other.start();
    CrawlSite site;
    record(site, "/here");
    site.page("/to-here", {302, {{"Location", "/here"}}, ""});
    site.page("/to-other-port", {302, {{"Location", other.url("/elsewhere")}}, ""});
    site.start();
    SpiderType type{"Credentials", &spider_type(), Value::object(), [&](Settings& s, const Kwargs& k) {
                        class WithCredentials : public Spider {
                        public:
                            using Spider::Spider;
                            Generator<Request> start() override {
                                for (const auto& url : start_urls) {
                                    Request request(url);
                                    request.headers.set("Authorization", "Basic c2VjcmV0");
                                    request.headers.set("Cookie", "sid=1");
                                    co_yield std::move(request);
                                }
                            }
                            Generator<Request> parse(Response&) override { co_return; }
                        };
                        auto spider = std::make_unique<WithCredentials>("credentials", k);
                        spider->start_urls = string_list(k.get("start_urls"));
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    crawl(type, Kwargs{{"start_urls", Value::array({site.url("/to-here"), site.url("/to-other-port")})}});
    EXPECT_EQ(seen_auth["/here"], "Basic c2VjcmV0|sid=1");
    EXPECT_EQ(seen_auth["/elsewhere"], "|");
}

TEST(CrawlEngine, UserInfoOfTheStartUrlReachesEveryPageAsWritten) {
    // Behind Basic auth the start URL's user info is the login; the links followed keep it, in
    // its own case (a password is not a host name).
    CrawlSite site;
    auto guarded = [&](const std::string& path, std::vector<std::string> hrefs) {
        site.dynamic(path, [hrefs](const httplib::Request& req, int) {
            if (req.get_header_value("Authorization") != "Basic dTc6U0VDUkVUN3M=")  // u7:SECRET7s
                return CrawlSite::Page{401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""};
            return CrawlSite::Page{200, {{"Content-Type", "text/html"}}, links(hrefs)};
        });
    };
    guarded("/", {"/a", "/b"});
    guarded("/a", {"/b"});
    guarded("/b", {});
    site.start();
    std::string start = "http://u7:SECRET7s@" + site.url("/").substr(std::string("http://").size());
    Seen seen;
    run_crawl(seen, Value::object(), Kwargs{{"start_urls", Value::array({start})}});
    ASSERT_EQ(seen.statuses.size(), 3u) << testing::PrintToString(seen.failures);
    for (const auto& [url, status] : seen.statuses) EXPECT_EQ(status, 200) << url;
}

// Bodies are decoded as HttpClient decodes them: two gzip members (valid gzip), chunked or with
// a length, and a member followed by other bytes give the whole text, so such a robots.txt is
// obeyed; a redirect's unused body is not decoded, so one that only claims gzip still leads to
// its target.
TEST(CrawlEngine, BodiesOfSeveralGzipMembersAreReadWhole) {
    const std::string rules = zt_test::gzip("User-agent: *\n") + zt_test::gzip("Disallow: /private\n");
    const std::string page = zt_test::gzip("<html><a href=\"/private/a.html\">a</a>") + zt_test::gzip("<p>two</p></html>");
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n";
        char size[32];
        if (request.target == "/robots.txt") {
            std::snprintf(size, sizeof size, "%zx\r\n", rules.size());
            c.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size + rules + "\r\n0\r\n\r\n");
        } else if (request.target == "/two") {
            c.send(head + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
        } else if (request.target == "/trailing") {
            const std::string body = zt_test::gzip("<html>one member</html>") + "\r\n-- not gzip --";
            c.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (request.target == "/moved") {
            c.send("HTTP/1.1 302 Found\r\nLocation: /two\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip");
        } else {
            c.send(zt_test::RawHttpServer::reply(200, "OK", "<html>private</html>", {{"Content-Type", "text/html"}}));
        }
    });
    Seen seen;
    run_crawl(seen, {{"ROBOTSTXT_OBEY", true}, {"RETRY_ENABLED", false}},
              Kwargs{{"start_urls", Value::array({server.url() + "/moved", server.url() + "/trailing"})}});
    EXPECT_EQ(seen.bodies[server.url() + "/two"], "<html><a href=\"/private/a.html\">a</a><p>two</p></html>");
    EXPECT_EQ(seen.bodies[server.url() + "/trailing"], "<html>one member</html>");
    EXPECT_EQ(seen.failures[server.url() + "/private/a.html"], "IgnoreRequest");
    for (const auto& request : server.requests()) EXPECT_NE(request.target, "/private/a.html");
}

// RFC 9309's rule for a robots.txt: one that cannot be read (no reply, a body that cannot be
// decoded, a 5xx) disallows its site, with a warning; a 4xx allows it.
TEST(CrawlEngine, ARobotsTxtThatCannotBeReadDisallowsItsSite) {
    struct Case {
        const char* name;
        std::string reply;  // to /robots.txt; "" closes the connection without one
        bool allowed;
    } cases[] = {
        {"no reply", "", false},
        {"status 503", zt_test::RawHttpServer::reply(503, "Service Unavailable", "User-agent: *\nAllow: /\n"), false},
        {"damaged gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!", false},
        {"status 404", zt_test::RawHttpServer::reply(404, "Not Found", "User-agent: *\nDisallow: /\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& conn) {
            if (request.target != "/robots.txt")
                conn.send(zt_test::RawHttpServer::reply(200, "OK", "<html>page</html>", {{"Content-Type", "text/html"}}));
            else if (!c.reply.empty())
                conn.send(c.reply);
        });
        Seen seen;
        zanth_core::LogCapture logs;
        run_crawl(seen, {{"ROBOTSTXT_OBEY", true}, {"RETRY_ENABLED", false}},
                  Kwargs{{"start_urls", Value::array({server.url() + "/page"})}});
        EXPECT_EQ(seen.statuses.count(server.url() + "/page"), c.allowed ? 1u : 0u);
        EXPECT_EQ(logs.contains(zanth_core::LogLevel::warning, "its robots.txt could not be read"), !c.allowed);
    }
}

// The crawl frames chunked bodies as HttpClient does: a chunk extension without end fails at
// the line bound at once (not at the download time-out), and so do the framings libcurl reads
// too kindly (a size "0xaec", a trailer line without a colon) and a trailer past libcurl's bound.
TEST(CrawlEngine, ChunkFramingFaultsFailTheirPageAtOnce) {
    zt_test::RawHttpServer server([](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (request.target == "/endless") {
            c.send(head + "5;");
            const std::string block(65536, 'e');
            for (int i = 0; i < 16384 && c.send(block); ++i) {
            }
        } else if (request.target == "/hex") {
            c.send(head + "0xaec\r\n<html><p>page</p></html>\r\n\r\n");
        } else if (request.target == "/colonless") {
            c.send(head + "5\r\nhello\r\n0\r\nno colon\r\n\r\n");
        } else {
            c.send(head + "5\r\nhello\r\n0\r\nX: " + std::string(5000, 't') + "\r\n\r\n");
        }
    });
    Seen seen;
    Value urls = Value::array();
    for (const char* path : {"/endless", "/hex", "/colonless", "/long-trailer"}) urls.push_back(server.url() + path);
    run_crawl(seen, {{"RETRY_ENABLED", false}, {"DOWNLOAD_TIMEOUT", 600}}, Kwargs{{"start_urls", urls}});
    const std::pair<const char*, const char*> expected[] = {
        {"/endless", "Invalid chunked body: a chunk line longer than 65536 bytes"},
        {"/hex", "Invalid chunked body: a chunk size that is not a hexadecimal number"},
        {"/colonless", "Invalid chunked body: a trailer line that is not a \"name: value\" field"},
        {"/long-trailer", "Invalid chunked body: a trailer line longer than 4093 bytes (libcurl's bound on one trailer)"},
    };
    EXPECT_TRUE(seen.statuses.empty());
    for (const auto& [path, message] : expected) {
        EXPECT_EQ(seen.failures[server.url() + path], "ResponseFailed") << path;
        EXPECT_EQ(seen.failure_messages[server.url() + path], message) << path;
    }
}

// Only the first 512 KiB of a robots.txt count, so the crawl stops reading there: the server
// would send 64 MiB.
TEST(CrawlEngine, RobotsTxtIsReadOnlyUpToTheBytesThatCount) {
    std::atomic<std::size_t> sent{0};
    zt_test::RawHttpServer server([&](const zt_test::RawRequest& request, zt_test::RawConnection& c) {
        if (request.target != "/robots.txt") {
            c.send(zt_test::RawHttpServer::reply(200, "OK", "<html>page</html>", {{"Content-Type", "text/html"}}));
            return;
        }
        const std::size_t total = 64u << 20;
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(total) +
               "\r\n\r\nUser-agent: *\nDisallow: /private\n");
        std::string block(1 << 16, '#');
        block.back() = '\n';
        for (std::size_t at = 0; at < total && c.send(block); at += block.size()) sent += block.size();
    });
    Seen seen;
    run_crawl(seen, {{"ROBOTSTXT_OBEY", true}, {"RETRY_ENABLED", false}},
              Kwargs{{"start_urls", Value::array({server.url() + "/open", server.url() + "/private"})}});
    EXPECT_EQ(seen.statuses.count(server.url() + "/open"), 1u);
    EXPECT_EQ(seen.statuses.count(server.url() + "/private"), 0u);
    EXPECT_LT(sent.load(), std::size_t{16} << 20);
}

TEST(CrawlEngine, RobotsTxtIsFetchedOnceAndObeyed) {
    CrawlSite site;
    site.page("/robots.txt", {200, {{"Content-Type", "text/plain"}}, "User-agent: *\nDisallow: /private\n"});
    site.html("/", links({"/open", "/private/x", "/open2"}));
    site.html("/open", links({"/private/y"}));
    site.html("/open2", links({}));
    site.start();
    Seen seen;
    run_crawl(seen, {{"ROBOTSTXT_OBEY", true}}, Kwargs{{"start_urls", Value::array({site.url("/")})}});
    EXPECT_EQ(site.hits("/robots.txt"), 1);
    EXPECT_EQ(site.hits("/private/x") + site.hits("/private/y"), 0);
    EXPECT_EQ(seen.failures[site.url("/private/x")], "IgnoreRequest");
    EXPECT_EQ(seen.statuses.size(), 3u);
}

TEST(CrawlEngine, AMovedRobotsTxtIsReadWhereItMovedTo) {
    CrawlSite site;
    site.page("/robots.txt", {301, {{"Location", "/rules/robots.txt"}}, "<html>Moved</html>"});
    site.page("/rules/robots.txt", {200, {{"Content-Type", "text/plain"}}, "User-agent: *\nDisallow: /private\n"});
    site.html("/", links({"/open", "/private/x"}));
    site.html("/open", links({}));
    site.start();
    Seen seen;
    run_crawl(seen, {{"ROBOTSTXT_OBEY", true}}, Kwargs{{"start_urls", Value::array({site.url("/")})}});
    EXPECT_EQ(site.hits("/rules/robots.txt"), 1);
    EXPECT_EQ(site.hits("/private/x"), 0);
    EXPECT_EQ(site.hits("/open"), 1);
}

// Requests are sent escaped, whoever made them; archives with double extensions are no links;
// a page nested past the parser's usual limit gives every link, the deepest too.
TEST(CrawlEngine, RequestsAreEscapedAndLinksComeFromAnyTree) {
    CrawlSite site;
    std::string deep = "<html><body><a href=\"/from-deep\">x</a>";
    for (int i = 0; i < 300; ++i) deep += "<div>";
    deep += "<a href=\"/past-the-limit\">x</a>";
    site.html("/", links({"/deep", "/dist/app-1.0.tar.gz", "/dist/APP.TAR.GZ", "/v1.2/page"}));
    site.html("/deep", deep);
    site.html("/from-deep", links({}));
    site.html("/past-the-limit", links({}));
    site.html("/v1.2/page", links({}));
    site.html("/a b", links({}));  // the server sees the decoded path
    site.start();
    Seen seen;
    run_crawl(seen, Value::object(), Kwargs{{"start_urls", Value::array({site.url("/"), site.url("/a b")})}});
    EXPECT_EQ(site.hits("/from-deep"), 1);
    EXPECT_EQ(site.hits("/past-the-limit"), 1);
    EXPECT_EQ(site.hits("/dist/app-1.0.tar.gz") + site.hits("/dist/APP.TAR.GZ"), 0);
    EXPECT_EQ(site.hits("/v1.2/page"), 1);
    EXPECT_EQ(seen.statuses[site.url("/a%20b")], 200);
}

TEST(CrawlEngine, LogFileReceivesTheCrawlsRecords) {
    CrawlSite site;
    site.html("/", links({}));
    site.start();
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("crawl-log-" + std::to_string(getpid()) + ".txt");
    std::filesystem::remove(file);
    Seen seen;
    run_crawl(seen, {{"LOG_FILE", file.string()}, {"LOG_LEVEL", "INFO"}}, Kwargs{{"start_urls", Value::array({site.url("/")})}});
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);
    EXPECT_NE(text.find("[follow_spider] INFO: Spider opened"), std::string::npos) << text;
    EXPECT_NE(text.find("Closing spider (finished)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crawled (200)"), std::string::npos) << text;  // a debug record, below LOG_LEVEL
}

TEST(CrawlEngine, OneCookieJarPerCrawlAndTheLogLevel) {
    CrawlSite site;
    site.page("/login", {200, {{"Content-Type", "text/html"}, {"Set-Cookie", "session=abc; Path=/"}}, links({"/inside"})});
    std::string seen_cookie;
    std::mutex mutex;
    site.dynamic("/inside", [&](const httplib::Request& req, int) {
        std::lock_guard lock(mutex);
        seen_cookie = req.get_header_value("Cookie");
        return CrawlSite::Page{200, {{"Content-Type", "text/html"}}, links({})};
    });
    site.start();
    for (const char* level : {"INFO", "DEBUG"}) {
        Seen seen;
        zanth_core::LogCapture logs;
        run_crawl(seen, {{"LOG_LEVEL", level}}, Kwargs{{"start_urls", Value::array({site.url("/login")})}});
        EXPECT_EQ(seen_cookie, "session=abc");
        EXPECT_TRUE(logs.contains(zanth_core::LogLevel::info, "Spider opened"));
        EXPECT_EQ(logs.contains(zanth_core::LogLevel::debug, "Crawled (200)"), std::string(level) == "DEBUG") << level;
        seen_cookie.clear();  // the next crawl starts with an empty jar, then gets its own cookie
    }
}

TEST(CrawlEngine, UnknownHandlersAndSchemesAreRefused) {
    Seen seen;
    EXPECT_THROW(run_crawl(seen, {{"DOWNLOAD_HANDLERS", {{"https", "my.own.Handler"}}}}, Kwargs{}), NotImplementedError);
    auto stats = run_crawl(seen, Value::object(), Kwargs{{"start_urls", Value::array({"example.com/no-scheme", "file:///etc/passwd"})}});
    EXPECT_EQ(stats.requests, 0u);
}

// Requests with their own meta; records every response and failure.
class MetaSpider : public Spider {
public:
    struct Seen {
        std::map<std::string, std::string> bodies, urls, encodings, failures;
        std::map<std::string, int> statuses;
        std::map<std::string, bool> had_page;
    };
    MetaSpider(std::vector<std::pair<std::string, Value>> requests, Seen& seen)
        : Spider("meta_spider", Kwargs{}), requests_(std::move(requests)), seen_(seen) {}
    Generator<Request> start() override {
        for (const auto& [url, meta] : requests_) {
            Request request(url);
            request.meta = meta;
            request.errback = [this](const Failure& f) { return record(f); };
            co_yield std::move(request);
        }
    }
    Generator<Request> parse(Response& response) override {
        const std::string& key = response.request().url;
        seen_.statuses[key] = response.status();
        seen_.bodies[key] = response.body();
        seen_.urls[key] = response.url();
        seen_.encodings[key] = response.headers().get("Content-Encoding").value_or("");
        seen_.had_page[key] = response.page() != nullptr;
        co_return;
    }

private:
    Task record(const Failure& failure) {
        seen_.failures[failure.request.url] = failure.kind + ": " + failure.message;
        co_return;
    }
    std::vector<std::pair<std::string, Value>> requests_;
    Seen& seen_;
};

TEST(CrawlEngine, BrowserHandlerLoadsMarkedRequestsInPages) {
    CrawlSite site;
    const std::string script = "<html><body><p id='p'>static</p><script>"
                               "document.getElementById('p').textContent = 'by script';</script></body></html>";
    site.html("/script", script);
    site.html("/plain", script);
    site.page("/latin", {200, {{"Content-Type", "text/html; charset=iso-8859-1"}}, "<html><body>caf\xe9</body></html>"});
    site.page("/zipped", {200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, zt_test::gzip("<html>z</html>")});
    site.page("/moved", {302, {{"Location", "/script"}}, ""});
    site.page("/missing", {404, {{"Content-Type", "text/html"}}, "<html>gone</html>"});
    site.page("/file", {200, {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=a.bin"}}, "bin"});
    std::atomic<bool> crawled{false};
    site.dynamic("/stall", [&crawled](const httplib::Request&, int) {
        for (int i = 0; i < 1000 && !crawled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return CrawlSite::Page{200, {{"Content-Type", "text/html"}}, "<html>late</html>"};
    });
    for (int i = 0; i < 4; ++i) site.html("/kept" + std::to_string(i), "<html>kept</html>");
    site.start();

    const Value wait = Value::array({{{"method", "wait_for_timeout"}, {"args", Value::array({20})}}});
    const Value browser = {{"playwright", true}};
    const Value methods = {{"playwright", true},
                           {"playwright_page_methods",
                            Value::array({{{"method", "evaluate"}, {"args", Value::array({"document.body.dataset.x = 'evaluated'"})}},
                                          {{"method", "no_such_method"}},
                                          {{"method", "wait_for_timeout"}, {"args", Value::array({20})}}})}};
    const Value kept = {{"playwright", true}, {"playwright_include_page", true}, {"playwright_page_methods", wait}};
    std::vector<std::pair<std::string, Value>> requests = {
        {site.url("/script"), methods},  {site.url("/plain"), Value::object()}, {site.url("/latin"), browser},
        {site.url("/zipped"), browser},  {site.url("/moved"), browser},         {site.url("/missing"), browser},
        {site.url("/file"), browser},    {site.url("/stall"), browser},
    };
    for (int i = 0; i < 4; ++i) requests.emplace_back(site.url("/kept" + std::to_string(i)), kept);
    MetaSpider::Seen seen;
    SpiderType type{"MetaSpider", &spider_type(),
                    {{"DOWNLOAD_HANDLERS", {{"http", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}}},
                     {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 3},
                     {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 3000},
                     {"RETRY_TIMES", 0},
                     {"CLOSESPIDER_TIMEOUT", 60}},
                    [&](Settings& s, const Kwargs&) {
                        auto spider = std::make_unique<MetaSpider>(requests, seen);
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    auto stats = crawl(type, Kwargs{});
    crawled = true;
    EXPECT_EQ(stats.finish_reason, "finished");

    EXPECT_NE(seen.bodies[site.url("/script")].find("by script"), std::string::npos);
    EXPECT_NE(seen.bodies[site.url("/script")].find("data-x=\"evaluated\""), std::string::npos);
    EXPECT_EQ(seen.bodies[site.url("/plain")], script);  // no "playwright" meta: fetched plainly
    EXPECT_NE(seen.bodies[site.url("/latin")].find("caf\xe9"), std::string::npos);  // back in the page's charset
    EXPECT_NE(seen.bodies[site.url("/zipped")].find("<html><head></head><body>z</body></html>"), std::string::npos);
    EXPECT_EQ(seen.encodings[site.url("/zipped")], "");  // the browser decoded it
    EXPECT_EQ(seen.urls[site.url("/moved")], site.url("/script"));
    EXPECT_EQ(seen.failures[site.url("/missing")], "HttpError: Ignoring non-200 response");
    EXPECT_EQ(seen.failures[site.url("/file")].rfind("Error: ", 0), 0u) << seen.failures[site.url("/file")];
    EXPECT_EQ(seen.failures[site.url("/stall")], "TimeoutError: Timeout 3000ms exceeded.");
    // Kept pages that nobody closes are closed by the engine, so all four get one of three slots.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(seen.had_page[site.url("/kept" + std::to_string(i))]) << i;
    EXPECT_FALSE(seen.had_page[site.url("/script")]);
}

// The process ids of this process's children whose command name starts with `prefix`.
std::vector<pid_t> children_named(const std::string& prefix) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && line.compare(open + 1, prefix.size(), prefix) == 0) found.push_back(std::stoi(line));
    }
    return found;
}

TEST(CrawlEngine, ABrowserThatDiesFailsItsPagesAndAnotherServesTheRest) {
    CrawlSite site;
    for (int i = 0; i < 3; ++i) site.html("/p" + std::to_string(i), "<html>p</html>");
    site.start();
    const Value browser = {{"playwright", true}};
    std::vector<std::pair<std::string, Value>> requests;
    for (int i = 0; i < 3; ++i) requests.emplace_back(site.url("/p" + std::to_string(i)), browser);
    MetaSpider::Seen seen;
    class Killer : public MetaSpider {
    public:
        using MetaSpider::MetaSpider;
        Generator<Request> parse(Response& response) override {
            for (pid_t pid : children_named("chrom")) kill(pid, SIGKILL);
            return MetaSpider::parse(response);
        }
    };
    SpiderType type{"Killer", &spider_type(),
                    {{"DOWNLOAD_HANDLERS", {{"http", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}}},
                     {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 1},
                     {"CLOSESPIDER_TIMEOUT", 60}},
                    [&](Settings& s, const Kwargs&) {
                        auto spider = std::make_unique<Killer>(requests, seen);
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    auto stats = crawl(type, Kwargs{});
    EXPECT_EQ(stats.finish_reason, "finished");
    // Each kill fails at most the page being opened then; a new browser loads the pages after it.
    EXPECT_GE(seen.statuses.size(), 2u);
    EXPECT_EQ(seen.statuses.size() + seen.failures.size(), 3u);
    for (const auto& [url, failure] : seen.failures) EXPECT_EQ(failure.rfind("Error: ", 0), 0u) << failure;
}

// A gzip page of `big` markup (about `size` bytes of repeated `paragraph`) and three small pages,
// all through the browser at once with the given bounds; what the spider saw of each.
struct BigPageCrawl {
    CrawlSite site;
    MetaSpider::Seen seen;
    CrawlStats stats;
};

void crawl_big_page_beside_three(BigPageCrawl& run, std::size_t size, const std::string& paragraph,
                                 const std::vector<std::pair<std::string, Value>>& bounds) {
    std::string big = "<html><body>";
    while (big.size() < size) big += paragraph;
    big += "</body></html>";
    run.site.page("/big", {200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, zt_test::gzip(big)});
    for (int i = 0; i < 3; ++i) run.site.html("/p" + std::to_string(i), "<html>p</html>");
    run.site.start();
    const Value browser = {{"playwright", true}};
    std::vector<std::pair<std::string, Value>> requests = {{run.site.url("/big"), browser}};
    for (int i = 0; i < 3; ++i) requests.emplace_back(run.site.url("/p" + std::to_string(i)), browser);
    Value settings = {{"DOWNLOAD_HANDLERS", {{"http", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}}},
                      {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4},
                      {"RETRY_TIMES", 0}};
    for (const auto& [name, value] : bounds) settings[name] = value;
    SpiderType type{"MetaSpider", &spider_type(), settings, [&](Settings& s, const Kwargs&) {
                        auto spider = std::make_unique<MetaSpider>(requests, run.seen);
                        spider->attach(s);
                        return std::unique_ptr<Spider>(std::move(spider));
                    }};
    run.stats = crawl(type, Kwargs{});
    EXPECT_EQ(run.stats.finish_reason, "finished");
    EXPECT_EQ(run.seen.statuses.count(run.site.url("/big")), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.seen.statuses[run.site.url("/p" + std::to_string(i))], 200) << i;
}

TEST(CrawlEngine, ABrowserPageOverTheSizeBoundFailsAlone) {
    BigPageCrawl run;
    crawl_big_page_beside_three(run, 2'000'000, "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n",
                                {{"DOWNLOAD_MAXSIZE", 100000}, {"CLOSESPIDER_TIMEOUT", 60}});
    EXPECT_EQ(run.seen.failures[run.site.url("/big")],
              "Error: page.goto: response larger than 100000 bytes at " + run.site.url("/big"));
}

// A page whose markup is small on the wire and under every byte bound, but makes its renderer
// hold more than the renderer bound: that renderer is stopped and its page alone fails; the
// same browser serves the other pages. The bound is checked before content is taken, so the
// outcome does not hang on when a sample falls.
TEST(CrawlEngine, ABrowserPageOverTheRendererMemoryBoundFailsAlone) {
    zanth_core::LogCapture logs;
    BigPageCrawl run;
    crawl_big_page_beside_three(run, 6'000'000,
                                "<p>Lorem ipsum <b>dolor</b> sit amet, <i>consectetur</i> adipiscing.</p>\n",
                                {{"PLAYWRIGHT_RENDERER_MEMORY_MAX", 64 << 20}, {"CLOSESPIDER_TIMEOUT", 120}});
    EXPECT_EQ(run.seen.failures[run.site.url("/big")], "Error: renderer memory over " + std::to_string(64 << 20) +
                                                           " bytes (PLAYWRIGHT_RENDERER_MEMORY_MAX) at " +
                                                           run.site.url("/big"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::warning, "over PLAYWRIGHT_RENDERER_MEMORY_MAX"));
    EXPECT_FALSE(logs.contains(zanth_core::LogLevel::warning, "The browser went away"));
}

TEST(ResponseKinds, FollowTheTypeTable) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string url, body;
        ResponseKind kind;
    };
    const std::vector<Case> cases = {
        {{{"Content-Type", "text/html; charset=utf-8"}}, "http://x/a", "", ResponseKind::html},
        {{{"Content-Type", "TEXT/HTML"}}, "http://x/a", "", ResponseKind::html},
        {{{"Content-Type", "application/xhtml+xml"}}, "http://x/a", "", ResponseKind::html},
        {{{"Content-Type", "application/rss+xml"}}, "http://x/a", "", ResponseKind::xml},
        {{{"Content-Type", "text/csv"}}, "http://x/a", "", ResponseKind::text},
        {{{"Content-Type", "application/pdf"}}, "http://x/a.html", "<html>", ResponseKind::html},
        {{{"Content-Type", "application/pdf"}}, "http://x/a", std::string("%PDF\x01", 5), ResponseKind::plain},
        {{}, "http://x/a.xml.gz", "", ResponseKind::text},
        {{{"Content-Type", "image/png"}}, "http://x/a", "", ResponseKind::text},
        {{{"Content-Type", "application/octet-stream"}}, "http://x/a.html", "", ResponseKind::html},
        {{{"Content-Disposition", "attachment; filename=\"r.xml\""}}, "http://x/a", "", ResponseKind::xml},
        {{}, "http://x/sitemap.xml?x=1", "", ResponseKind::text},
        {{}, "http://x/sitemap.xml", "", ResponseKind::xml},
        {{}, "http://x/a", "<!DOCTYPE html><p>", ResponseKind::html},
        {{}, "http://x/a", "plain words", ResponseKind::text},
        {{}, "http://x/a", std::string("\x01\x02", 2), ResponseKind::plain},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& [n, v] : c.headers) headers.add(n, v);
        EXPECT_EQ(kind_from_args(headers, c.url, c.body), c.kind) << c.url << " " << c.body;
    }
    Headers latin;
    latin.add("Content-Type", "text/html; charset=ISO-8859-1");
    Response r("http://x/", 200, latin, "caf\xe9", Request("http://x/"));
    EXPECT_EQ(r.encoding(), "cp1252");
    EXPECT_EQ(r.text(), "caf\xc3\xa9");
    Response meta("http://x/", 200, {}, "<html><meta charset=\"utf-8\">\xff</html>", Request("http://x/"));
    EXPECT_EQ(meta.text(), "<html><meta charset=\"utf-8\">\xEF\xBF\xBD</html>");
    Response binary("http://x/", 200, {}, std::string("\x01\x02", 2), Request("http://x/"));
    EXPECT_THROW(binary.text(), AttributeError);
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
