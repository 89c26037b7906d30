#include "platform/zanth_core/logger_manager.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zanth_core;

TEST(LoggerManager, NamedLoggersWithPrintfMessages) {
    LogCapture capture;
    LoggerManager manager;
    auto logger = manager.get_logger("PandasLoader");
    EXPECT_EQ(logger->name(), "PandasLoader");
    logger->info("loaded %d rows from %s", 3, "a.csv");
    logger->debug("plain 100%% text");
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        logger->error_exc("store failed for %s", "k1");
    }
    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].logger, "PandasLoader");
    EXPECT_EQ(records[0].message, "loaded 3 rows from a.csv");
    EXPECT_EQ(records[1].message, "plain 100%% text");  // no arguments: not formatted
    EXPECT_TRUE(capture.contains(LogLevel::error, "disk full"));
    EXPECT_FALSE(capture.contains(LogLevel::warning, "disk full"));
}

TEST(LoggerManager, SameNameSameLogger) {
    LogCapture capture;
    LoggerManager a, b;
    a.get_logger("X")->warning("one");
    b.get_logger("X")->warning("two");
    EXPECT_EQ(capture.records().size(), 2u);
}
