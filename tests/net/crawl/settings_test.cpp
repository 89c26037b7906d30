#include "net/crawl/settings.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {
namespace {

TEST(CrawlSettings, HigherOrEqualPriorityWins) {
    Settings s = Settings::with_defaults();
    EXPECT_EQ(s.get_int("RETRY_TIMES"), 2);
    s.set("RETRY_TIMES", 5, Priority::spider);
    s.set("RETRY_TIMES", 1, Priority::project);  // lower: ignored
    EXPECT_EQ(s.get_int("RETRY_TIMES"), 5);
    s.set("RETRY_TIMES", 7, Priority::spider);  // equal: wins
    EXPECT_EQ(s.get_int("RETRY_TIMES"), 7);
    EXPECT_EQ(s.priority("RETRY_TIMES"), Priority::spider);
    EXPECT_EQ(priority_from_name("spider"), Priority::spider);
    EXPECT_THROW(priority_from_name("nope"), ValueError);
    // A crawl of any length runs to its end unless the caller sets a close bound.
    EXPECT_EQ(s.get_int("CLOSESPIDER_PAGECOUNT", -1), 0);
    EXPECT_EQ(s.get_double("CLOSESPIDER_TIMEOUT", -1), 0);
}

TEST(CrawlSettings, FrozenSettingsRefuseChangesAndTypesAreChecked) {
    Settings s;
    s.update({{"LOG_LEVEL", "INFO"}, {"FLAG", "False"}, {"N", "2.5"}}, Priority::spider);
    EXPECT_EQ(s.get_string("LOG_LEVEL"), "INFO");
    EXPECT_FALSE(s.get_bool("FLAG", true));
    EXPECT_DOUBLE_EQ(s.get_double("N"), 2.5);
    EXPECT_EQ(s.get("MISSING", 3), 3);
    EXPECT_THROW(s.update(Value::array(), Priority::spider), TypeError);
    EXPECT_THROW(s.get_int("LOG_LEVEL"), ValueError);
    s.freeze();
    EXPECT_THROW(s.set("LOG_LEVEL", "DEBUG", Priority::cmdline), TypeError);
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
