#include "support/logger.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.hpp"
#include "support/log_file.hpp"

namespace zanth_tessel::logging {
namespace {

// Keeps what the standard-error sink would have written.
class TakenConsole : public Sink {
public:
    void write(const Record& record) override { lines.push_back(console_line(record)); }
    std::vector<std::string> lines;
};

TEST(Logger, AReplacementTakesTheStandardErrorLinesAtItsThreshold) {
    Logger log("logger_test.console");
    auto taken = std::make_shared<TakenConsole>();
    {
        ConsoleReplacement replacement(taken);
        log.info("below the standard-error threshold");
        log.warning("taken %d", 1);
    }
    log.warning("to standard error again");
    ASSERT_EQ(taken->lines.size(), 1u);
    const std::string& line = taken->lines[0];
    EXPECT_EQ(line.substr(line.find("] [")), "] [logger_test.console] [warning] taken 1\n");
}

TEST(Logger, LoggersOfOneNameShareTheirLevelAndSinksTheirThresholds) {
    Capture capture;
    Logger a("logger_test.shared"), b("logger_test.shared");
    a.set_level(Level::warning);
    b.info("hidden %d", 1);
    b.warning("shown %s", "text");
    a.set_level(Level::debug);
    a.debug("debug %d", 2);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].logger, "logger_test.shared");
    EXPECT_EQ(records[0].level, Level::warning);
    EXPECT_EQ(records[0].message, "shown text");
    EXPECT_TRUE(capture.contains(Level::debug, "debug 2"));

    std::filesystem::path path = std::filesystem::temp_directory_path() / ("logger-test-" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(path);
    {
        LogFile file(path.string(), Level::info);
        a.debug("below the file's threshold");
        a.info("to the file");
    }
    a.error("after the file closed");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    EXPECT_NE(text.find(" [logger_test.shared] INFO: to the file\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("threshold"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_THROW(LogFile("/nonexistent-dir/x.log", Level::info), std::exception);
}

// In a forked child the state is rebuilt: logging works there, and the parent's captures are
// not the child's.
TEST(Logger, AForkedChildLogsWithARebuiltState) {
    Capture capture;
    Logger log("logger_test.fork");
    log.set_level(Level::info);
    pid_t pid;
    {
        ForkGuard guard;
        pid = fork();
        if (pid == 0) {
            guard.in_child();
            Capture child_capture;
            log.debug("not at the level");
            log.info("in the child");
            bool ok = child_capture.records().size() == 1 && log.level() == Level::info;
            _exit(ok ? 0 : 1);
        }
        guard.in_parent();
    }
    ASSERT_GT(pid, 0);
    log.info("in the parent");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "in the parent");
}

}  // namespace
}  // namespace zanth_tessel::logging
