#include "net/crawl/robots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>

namespace zanth_tessel::net::crawl {
namespace {

// The crawl checks through the rules chosen once for its agent (for_agent): they answer as the
// whole file does.
TEST(Robots, MatchesTheReferenceParser) {
    std::ifstream in(std::string(ZT_FIXTURES_DIR) + "/net/crawl/robots_golden.json");
    const auto cases = nlohmann::json::parse(in);
    for (const auto& c : cases) {
        RobotsTxt robots(c["robots"].get<std::string>());
        SCOPED_TRACE(c["robots"].get<std::string>());
        EXPECT_EQ(robots.sitemaps(), c["sitemaps"].get<std::vector<std::string>>());
        for (const auto& check : c["checks"]) {
            std::string url = check[0], agent = check[1];
            EXPECT_EQ(robots.can_fetch(url, agent), check[2].get<bool>()) << url << " as " << agent;
            const RobotsTxt chosen = robots.for_agent(agent);
            EXPECT_EQ(chosen.can_fetch(url, agent), check[2].get<bool>()) << url << " as " << agent << " (chosen)";
            EXPECT_EQ(chosen.sitemaps(), robots.sitemaps());
        }
    }
}

// Past 512 KiB only whole lines count: the rule the limit cuts through is dropped, not shortened.
TEST(Robots, AnOverLongFileIsCutAfterItsLastWholeLine) {
    std::string body = "User-agent: *\nDisallow: /kept\n";
    const std::string filler = "# padding padding padding padding padding padding padding padding\n";
    const std::size_t limit = 512 * 1024;
    while (body.size() + filler.size() < limit - 20) body += filler;
    body += "#" + std::string(limit - 15 - body.size() - 2, 'x') + "\n";
    body += "Disallow: /private-area\nDisallow: /after\n";  // "/private-area" straddles the limit
    ASSERT_EQ(body.find("/private-area"), limit - 5);
    RobotsTxt robots(body);
    EXPECT_FALSE(robots.can_fetch("http://example.com/kept", "bot"));
    EXPECT_TRUE(robots.can_fetch("http://example.com/private-area", "bot"));
    EXPECT_TRUE(robots.can_fetch("http://example.com/p", "bot"));  // no shortened "/p..." rule
    EXPECT_TRUE(robots.can_fetch("http://example.com/after", "bot"));
}

// A byte-order mark (UTF-8, or UTF-16 either way round) does not hide the first group; an agent
// name ending in "*" names the agents that start so, and a rule path without its leading slash
// starts at the root (as the reference parser reads both).
TEST(Robots, MarksStarredAgentsAndPathsWithoutASlash) {
    auto utf16 = [](const std::string& text, bool big) {
        std::string out = big ? "\xfe\xff" : "\xff\xfe";
        for (char c : text) out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string rules = "User-agent: *\nDisallow: /private\n";
    for (const std::string& body : {"\xef\xbb\xbf" + rules, utf16(rules, false), utf16(rules, true)}) {
        RobotsTxt robots(body);
        EXPECT_FALSE(robots.can_fetch("http://a.test/private", "zanth_tessel crawler")) << body.size();
        EXPECT_TRUE(robots.can_fetch("http://a.test/public", "zanth_tessel crawler")) << body.size();
    }
    RobotsTxt starred("User-agent: zanth*\nDisallow: /private\n");
    EXPECT_FALSE(starred.can_fetch("http://a.test/private", "zanth_tessel crawler"));
    EXPECT_TRUE(starred.can_fetch("http://a.test/private", "other"));
    RobotsTxt bare("User-agent: *\nDisallow: private\n");
    EXPECT_FALSE(bare.can_fetch("http://a.test/private", "zanth_tessel crawler"));
    EXPECT_TRUE(bare.can_fetch("http://a.test/xprivate", "zanth_tessel crawler"));
}

// Stars and an end anchor as the reference parser reads them, and a hostile rule (a star, then
// 8,000 a's and a b) against long paths of a's: each check is one pass over the path, not one
// per place a star could stand, so a thousand links are judged at once rather than in minutes.
// The bound only catches that hang.
TEST(Robots, WildcardRulesAreMatchedInOnePass) {
    RobotsTxt rules("User-agent: *\nDisallow: /*.pdf$\nDisallow: /a*b*c\nAllow: /a*b*c*keep$\n");
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {{"/x.pdf", false}, {"/x.pdf?y", true}, {"/dir/x.pdf", false}, {"/abc", false}, {"/a-b-c-d", false},
                 {"/acb", true},    {"/ab", true},       {"/a-b-c-keep", true}, {"/a-b-c-keep-no", false}};
    for (const auto& c : cases) EXPECT_EQ(rules.can_fetch(std::string("http://a.test") + c.path, "bot"), c.allowed) << c.path;

    auto hostile = std::make_shared<RobotsTxt>("User-agent: *\nDisallow: /*" + std::string(8000, 'a') + "b\n");
    std::promise<int> done;
    auto disallowed = done.get_future();
    std::thread([hostile, done = std::move(done)]() mutable {
        int count = 0;
        const std::string many(16000, 'a');
        for (int i = 0; i < 1000; ++i) count += !hostile->can_fetch("http://a.test/" + many + (i % 2 ? "b" : "c"), "bot");
        done.set_value(count);
    }).detach();  // a check that never ends cannot be stopped: the thread is left to the process's exit
    ASSERT_EQ(disallowed.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(disallowed.get(), 500);  // the paths that end in "b"
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
