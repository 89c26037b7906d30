#include "net/crawl/follow_policy.hpp"

#include <gtest/gtest.h>

namespace zanth_tessel::net::crawl {
namespace {

using Action = FollowPolicy::Step::Action;

Settings defaults() {
    Settings settings = Settings::with_defaults();
    settings.set("ROBOTSTXT_OBEY", true);
    return settings;
}

TEST(FollowPolicy, WhatEachReplyLeadsTo) {
    logging::Logger log("follow_policy_test");
    Settings settings = defaults();
    FollowPolicy policy(settings, log);
    struct Case {
        const char* what;
        std::string method;
        int status;
        std::string location;  // "": no Location header
        std::string body;      // served as text/html when set
        Value meta;
        Action action;
        std::string next_url = "";
        std::string next_method = "";
        bool body_dropped = false;  // with Content-Type and Content-Length
    };
    const std::string refresh = R"(<html><head><meta http-equiv="refresh" content="0; url=/refreshed"></head></html>)";
    const std::string slow_refresh = R"(<html><head><meta content="100;url=/later" http-equiv="Refresh"></head></html>)";
    const Case cases[] = {
        {"301 keeps GET", "GET", 301, "/moved", "", Value::object(), Action::schedule, "http://host/moved", "GET", false},
        {"301 turns POST into GET", "POST", 301, "/moved", "", Value::object(), Action::schedule, "http://host/moved", "GET", true},
        {"302 turns POST into GET", "POST", 302, "other/x", "", Value::object(), Action::schedule, "http://host/dir/other/x", "GET", true},
        {"303 turns PUT into GET", "PUT", 303, "/seen", "", Value::object(), Action::schedule, "http://host/seen", "GET", true},
        {"307 keeps POST", "POST", 307, "/again", "", Value::object(), Action::schedule, "http://host/again", "POST", false},
        {"308 keeps HEAD", "HEAD", 308, "https://other/x", "", Value::object(), Action::schedule, "https://other/x", "HEAD", false},
        {"a 3xx without Location is an error status", "GET", 301, "", "", Value::object(), Action::fail},
        {"a redirect off http is dropped", "GET", 302, "ftp://host/file", "", Value::object(), Action::drop},
        {"past the redirect bound", "GET", 302, "/next", "", Value{{"redirect_times", 20}}, Action::fail},
        {"dont_redirect", "GET", 302, "/next", "", Value{{"dont_redirect", true}}, Action::fail},
        {"a meta refresh", "GET", 200, "", refresh, Value::object(), Action::schedule, "http://host/refreshed", "GET", true},
        {"a meta refresh past its delay bound", "GET", 200, "", slow_refresh, Value::object(), Action::deliver},
        {"a plain page", "GET", 200, "", "", Value::object(), Action::deliver},
        {"503 is retried", "GET", 503, "", "", Value::object(), Action::schedule, "http://host/dir/page", "GET"},
        {"503 after its retries", "GET", 503, "", "", Value{{"retry_times", 2}}, Action::fail},
        {"503 with a raised retry bound", "GET", 503, "", "", Value{{"retry_times", 2}, {"max_retry_times", 3}},
         Action::schedule, "http://host/dir/page", "GET"},
        {"503 with dont_retry", "GET", 503, "", "", Value{{"dont_retry", true}}, Action::fail},
        {"404", "GET", 404, "", "", Value::object(), Action::fail},
        {"404 the request handles", "GET", 404, "", "", Value{{"handle_httpstatus_list", {403, 404}}}, Action::deliver},
        {"500 the request handles all", "GET", 500, "", "", Value{{"handle_httpstatus_all", true}, {"dont_retry", true}},
         Action::deliver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Request request("http://host/dir/page");
        request.method = c.method;
        request.body = c.method == "GET" || c.method == "HEAD" ? "" : "a=1";
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.meta = c.meta;
        request.priority = 3;
        Headers headers;
        if (!c.location.empty()) headers.set("Location", c.location);
        if (!c.body.empty()) headers.set("Content-Type", "text/html");
        Response response(request.url, c.status, headers, c.body, request);
        auto step = policy.on_response(response);
        ASSERT_EQ(step.action, c.action);
        if (c.action == Action::fail) {
            // An error status carries its response; a redirect past its bound does not.
            bool redirect_bound = c.status == 302 && c.meta.contains("redirect_times");
            EXPECT_EQ(step.kind, redirect_bound ? "IgnoreRequest" : "HttpError");
            EXPECT_EQ(step.with_response, !redirect_bound);
        }
        if (c.action != Action::schedule) continue;
        ASSERT_TRUE(step.next);
        const Request& next = *step.next;
        EXPECT_EQ(next.url, c.next_url);
        EXPECT_EQ(next.method, c.next_method);
        bool retried = c.status == 503;
        if (retried) {
            EXPECT_EQ(next.meta["retry_times"], c.meta.value("retry_times", 0) + 1);
            EXPECT_TRUE(next.dont_filter);
            EXPECT_EQ(next.priority, 2);
            continue;
        }
        EXPECT_EQ(next.meta["redirect_times"], 1);
        EXPECT_EQ(next.meta["redirect_urls"], Value::array({"http://host/dir/page"}));
        EXPECT_EQ(next.priority, 5);
        EXPECT_EQ(next.body.empty(), c.body_dropped || request.body.empty());
        EXPECT_EQ(next.headers.contains("Content-Type"), !c.body_dropped);
    }
}

TEST(FollowPolicy, CredentialsStayWithTheirOrigin) {
    logging::Logger log("follow_policy_test");
    Settings settings = defaults();
    FollowPolicy policy(settings, log);
    for (auto [location, kept] : std::vector<std::pair<std::string, bool>>{
             {"/same", true}, {"http://host:80/port", true}, {"http://host:8080/", false},
             {"https://host/", false}, {"http://elsewhere/", false}}) {
        Request request("http://host/start");
        request.headers.set("Authorization", "Basic dTpw");
        request.headers.set("Cookie", "a=1");
        Headers headers;
        headers.set("Location", location);
        auto step = policy.on_response(Response(request.url, 302, headers, "", request));
        ASSERT_EQ(step.action, Action::schedule) << location;
        EXPECT_EQ(step.next->headers.contains("Authorization"), kept) << location;
        EXPECT_EQ(step.next->headers.contains("Cookie"), kept) << location;
    }
}

TEST(FollowPolicy, RetriesAndBackOff) {
    logging::Logger log("follow_policy_test");
    Settings settings = defaults();
    FollowPolicy policy(settings, log);
    Request request("http://host/");
    auto first = policy.retry(request, "ConnectionLost");
    ASSERT_TRUE(first);
    auto second = policy.retry(*first, "ConnectionLost");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->meta["retry_times"], 2);
    EXPECT_FALSE(policy.retry(*second, "ConnectionLost"));

    Settings off = defaults();
    off.set("RETRY_ENABLED", false);
    FollowPolicy no_retries(off, log);
    EXPECT_FALSE(no_retries.retry(request, "ConnectionLost"));

    for (auto [attempt, delay] : std::vector<std::pair<int, double>>{{1, 1}, {2, 2}, {3, 4}, {7, 60}, {50, 60}})
        EXPECT_EQ(FollowPolicy::backoff_delay(attempt), delay) << attempt;

    // A deferred retry is due only once its wait is over.
    policy.defer(Request("http://host/now"), 0);
    policy.defer(Request("http://host/later"), 3600);
    auto due = policy.take_due();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].url, "http://host/now");
    EXPECT_TRUE(policy.deferring());
    ASSERT_TRUE(policy.next_due());
    EXPECT_GT(*policy.next_due(), std::chrono::steady_clock::now() + std::chrono::minutes(59));
    policy.clear_deferred();
    EXPECT_FALSE(policy.deferring());
}

TEST(FollowPolicy, RobotsGate) {
    logging::Logger log("follow_policy_test");
    Settings settings = defaults();
    FollowPolicy policy(settings, log);
    using Gate = FollowPolicy::Gate;

    Request first("http://host/private/a");
    auto admission = policy.admit(first);
    EXPECT_EQ(admission.gate, Gate::fetch);
    EXPECT_EQ(admission.robots_key, "http://host");
    Request second("http://host/public");
    EXPECT_EQ(policy.admit(second).gate, Gate::wait);
    Request other_site("https://host/x");  // another scheme is another site
    EXPECT_EQ(policy.admit(other_site).gate, Gate::fetch);
    Request exempt("http://host/private/b");
    exempt.meta["dont_obey_robotstxt"] = true;
    EXPECT_EQ(policy.admit(exempt).gate, Gate::pass);

    auto waiting = policy.robots_done("http://host", RobotsTxt("User-agent: *\nDisallow: /private\n"));
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].url, "http://host/private/a");
    EXPECT_EQ(policy.admit(waiting[0]).gate, Gate::forbidden);
    EXPECT_EQ(policy.admit(waiting[1]).gate, Gate::pass);
    EXPECT_TRUE(policy.robots_done("https://host", std::nullopt).size() == 1);
    Request anything("https://host/private/c");
    EXPECT_EQ(policy.admit(anything).gate, Gate::pass);  // no rules: everything is allowed

    using Robots = FollowPolicy::RobotsStep::Action;
    Request fetch = FollowPolicy::robots_request("http://host");
    EXPECT_EQ(fetch.url, "http://host/robots.txt");
    struct Case {
        int status;
        std::string location;
        int redirect_times;
        Robots action;
    };
    for (const auto& c : {Case{200, "", 0, Robots::read}, Case{404, "", 0, Robots::read},
                          Case{301, "/moved.txt", 0, Robots::follow}, Case{302, "", 0, Robots::read},
                          Case{307, "ftp://host/robots.txt", 0, Robots::allow_all},
                          Case{308, "/again.txt", 20, Robots::allow_all}}) {
        SCOPED_TRACE(c.status);
        Request from = fetch;
        from.meta["redirect_times"] = c.redirect_times;
        Headers headers;
        if (!c.location.empty()) headers.set("Location", c.location);
        auto step = policy.on_robots_reply(from, c.status, headers);
        EXPECT_EQ(step.action, c.action);
        if (c.action == Robots::follow) {
            EXPECT_EQ(step.next->url, "http://host/moved.txt");
            EXPECT_EQ(step.next->meta["redirect_times"], 1);
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
