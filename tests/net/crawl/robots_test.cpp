#include "net/crawl/robots.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace zanth_tessel::net::crawl {
namespace {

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
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
