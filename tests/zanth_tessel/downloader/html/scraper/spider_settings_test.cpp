/*
 * Checks that spider_settings::table joins its parts so that a later value wins while its key
 * stays where it first appeared, and that the crawl spider's settings follow the same rule.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {
namespace {

TEST(SpiderSettingsTest, TableKeepsThePartsOrderAndReplacesAnEntryInItsPlace) {
    Value table = spider_settings::table({{{"A", 1}, {"B", 2}}, {{"C", 3}}, {{"B", 20}, {"D", 4}}});
    EXPECT_EQ(json::dumps(table), R"({"A": 1, "B": 20, "C": 3, "D": 4})");
    // The crawl spider's own page count replaces the shared one where the shared part put it.
    const Value& crawl = CrawlBaseSpider::type().custom_settings;
    std::vector<std::string> keys;
    for (auto it = crawl.begin(); it != crawl.end(); ++it) keys.push_back(it.key());
    // Stops the test before keys[4] and back() would read past a shorter table.
    ASSERT_GE(keys.size(), 6u);
    EXPECT_EQ(keys[4], "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT");
    EXPECT_EQ(crawl["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"], 8);
    EXPECT_EQ(keys.back(), "DOWNLOAD_TIMEOUT");
}

}  // namespace
}  // namespace zanth_tessel::downloader::html::scraper::spiders
