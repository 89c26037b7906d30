#include "net/crawl/scheduler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zanth_tessel::net::crawl {
namespace {

Request make(const std::string& url, int priority = 0) {
    Request request(url);
    request.priority = priority;
    return request;
}

std::vector<std::string> drain(Scheduler& scheduler) {
    std::vector<std::string> urls;
    while (auto request = scheduler.next()) urls.push_back(request->url);
    return urls;
}

TEST(Scheduler, FiltersBySchemeSiteAndFingerprint) {
    logging::Logger log("scheduler_test");
    Scheduler scheduler({"example.com", ""}, 0, log);
    ASSERT_TRUE(scheduler.add(make("http://example.com/seen?a=1&b=2")));
    ASSERT_EQ(drain(scheduler).size(), 1u);
    struct Case {
        const char* url;
        bool dont_filter;
        bool queued;
    };
    const Case cases[] = {
        {"http://example.com/new", false, true},
        {"HTTPS://deep.sub.example.com/b", false, true},  // scheme of any case, a subdomain
        {"http://EXAMPLE.com/other", false, true},
        {"http://badexample.com/", false, false},  // a suffix is not a subdomain
        {"http://example.com.evil.org/", false, false},
        {"http://evil.org/", true, true},  // dont_filter skips the site filter
        {"ftp://example.com/file", false, false},
        {"ftp://example.com/file", true, false},  // but never the scheme filter
        {"mailto:someone@example.com", false, false},
        {"example.com/no-scheme", false, false},
        {"http://example.com/seen?a=1&b=2", false, false},
        {"http://example.com/seen?b=2&a=1#part", false, false},  // the same canonical URL
        {"http://example.com/seen?a=1&b=2", true, true},
        {"http://example.com/new", false, false},  // seen above in this table
    };
    for (const auto& c : cases) {
        Request request = make(c.url);
        request.dont_filter = c.dont_filter;
        EXPECT_EQ(scheduler.add(std::move(request)), c.queued) << c.url << " dont_filter=" << c.dont_filter;
    }
    EXPECT_EQ(scheduler.size(), 5u);
}

TEST(Scheduler, ComparesMethodAndBodyAndSendsEscapedUrls) {
    logging::Logger log("scheduler_test");
    Scheduler scheduler({}, 0, log);
    Request post = make("http://host/form");
    post.method = "POST";
    post.body = "a=1";
    Request other_body = post;
    other_body.body = "a=2";
    EXPECT_TRUE(scheduler.add(make("http://host/form")));
    EXPECT_TRUE(scheduler.add(post));
    EXPECT_TRUE(scheduler.add(other_body));
    EXPECT_FALSE(scheduler.add(post));
    EXPECT_TRUE(scheduler.add(make("http://host/a page")));
    EXPECT_FALSE(scheduler.add(make("http://host/a%20page")));  // the same request once escaped
    auto urls = drain(scheduler);
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls.back(), "http://host/a%20page");
}

TEST(Scheduler, HighestPriorityFirstThenArrivalOrder) {
    logging::Logger log("scheduler_test");
    Scheduler scheduler({}, 0, log);
    for (auto [path, priority] : std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 5}, {"c", 0}, {"d", -1}, {"e", 5}})
        ASSERT_TRUE(scheduler.add(make("http://host/" + path, priority)));
    EXPECT_EQ(drain(scheduler), (std::vector<std::string>{"http://host/b", "http://host/e", "http://host/a", "http://host/c",
                                                          "http://host/d"}));
    EXPECT_TRUE(scheduler.empty());
    EXPECT_FALSE(scheduler.next());
}

TEST(Scheduler, DepthOfStartAndChildRequests) {
    logging::Logger log("scheduler_test");
    Scheduler scheduler({}, 2, log);
    Request deep = make("http://host/deep");
    deep.meta["depth"] = 7;  // a start request keeps a depth it was given
    EXPECT_TRUE(scheduler.add_start(deep));
    EXPECT_TRUE(scheduler.add_start(make("http://host/start")));
    EXPECT_TRUE(scheduler.add_child(make("http://host/one"), 0));
    EXPECT_TRUE(scheduler.add_child(make("http://host/two"), 1));
    EXPECT_FALSE(scheduler.add_child(make("http://host/three"), 2));
    std::vector<long long> depths;
    while (auto request = scheduler.next()) depths.push_back(request->meta["depth"].get<long long>());
    EXPECT_EQ(depths, (std::vector<long long>{7, 0, 1, 2}));

    // What is cleared stays seen.
    EXPECT_TRUE(scheduler.add(make("http://host/later")));
    scheduler.clear();
    EXPECT_TRUE(scheduler.empty());
    EXPECT_FALSE(scheduler.add(make("http://host/later")));
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
