/*
 * Tests the logger from the format string to the sink: which records pass the logger's level and
 * each sink's own threshold, how the message text is built, and what a forked child keeps. Capture
 * collects the records in memory, while the console replacement and the log file are checked by
 * the lines they produce. Level state is shared by logger name, so the tests use names of their
 * own. The formatting tests call format_printf directly and compare it with snprintf, with {fmt}
 * or with fixed text.
 */
#include "support/logger.hpp"

#include <fmt/printf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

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
        // The replacement is in force for this scope only, so the warning after it must not reach
        // the taken lines.
        ConsoleReplacement replacement(taken);
        log.info("below the standard-error threshold");
        log.warning("taken %d", 1);
    }
    log.warning("to standard error again");
    ASSERT_EQ(taken->lines.size(), 1u);
    const std::string& line = taken->lines[0];
    // The comparison starts at the first "] [", which leaves out the part of the line before the
    // logger's name.
    EXPECT_EQ(line.substr(line.find("] [")), "] [logger_test.console] [warning] taken 1\n");
}

TEST(Logger, LoggersOfOneNameShareTheirLevelAndSinksTheirThresholds) {
    Capture capture;
    Logger a("logger_test.shared"), b("logger_test.shared");
    // The level set through a also governs b, so b's info line is dropped and its warning kept.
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

    // The process id keeps test processes running side by side apart, and the removal keeps text
    // left under the same name out of this check.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("logger-test-" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(path);
    {
        // The logger is still at debug here, so it is the file's own threshold that holds back the
        // first line.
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
        // The guard is taken before fork, and each side then calls its own half: in_child before
        // the child logs anything, in_parent once the parent goes on.
        ForkGuard guard;
        pid = fork();
        if (pid == 0) {
            guard.in_child();
            Capture child_capture;
            log.debug("not at the level");
            log.info("in the child");
            // One record shows that debug was dropped and info kept, so the level set before the
            // fork still applies in the child.
            bool ok = child_capture.records().size() == 1 && log.level() == Level::info;
            // _exit leaves without running destructors or exit handlers, so the child never goes
            // on into the rest of the test run. Its verdict travels in the exit status.
            _exit(ok ? 0 : 1);
        }
        guard.in_parent();
    }
    // Checked after the guard's scope, so a failed fork (-1) still passes through in_parent first.
    ASSERT_GT(pid, 0);
    log.info("in the parent");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "in the parent");
}

template <class... A>
std::string formatted_by_logger(const char* format, const A&... args) {
    // Needs at least one argument, since an array cannot have no elements.
    const FormatArg list[] = {FormatArg(args)...};
    return format_printf(format, list);
}

template <class... A>
void expect_as_snprintf(const char* format, const A&... args) {
    // Output of 256 characters or more would be cut here and no longer match.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    EXPECT_EQ(formatted_by_logger(format, args...), buffer) << format;
}

// Where C leaves the meaning to a length modifier the format lacks, the message is what {fmt}'s
// printf makes of the argument's own type.
template <class... A>
void expect_as_fmt(const char* format, const A&... args) {
    EXPECT_EQ(formatted_by_logger(format, args...), fmt::sprintf(format, args...)) << format;
}

TEST(LogFormat, ConversionsPrintAsPrintfDoes) {
    expect_as_snprintf("%s took %d pages, %zu bytes", "a.pdf", 3, std::size_t{123456});
    expect_as_snprintf("%lld of %llu", -9000000000LL, 18000000000ULL);
    expect_as_snprintf("%ld %lu", -7L, 7UL);
    expect_as_snprintf("%.1f%% %.2f %g %e %10.3f|", 99.95, 1.005, 0.0001, 12345.678, -2.5);
    expect_as_snprintf("%x %X %#x %o %u", 255, 48879, 255, 8, 4294967295u);
    expect_as_snprintf("%x %u", -1, -1);
    expect_as_snprintf("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42);
    expect_as_snprintf("%8s|%-8s|%.3s", "right", "left", "truncated");
    expect_as_snprintf("%c%c%c", 'o', 'k', 33);
    // The length modifiers narrow the values: 300 prints as 44, 70000 as 4464 and 511 as 255.
    expect_as_snprintf("%hhd %hd %hhu", 300, 70000, 511);
    // What glibc's snprintf prints for a null string (the optimiser refuses the call itself):
    // "(null)", or nothing where the precision would cut it.
    const char* null = nullptr;
    EXPECT_EQ(formatted_by_logger("%s", null), "(null)");
    EXPECT_EQ(formatted_by_logger("[%.3s][%.6s][%.10s][%8s][%-8.2s]", null, null, null, null, null),
              "[][(null)][(null)][  (null)][        ]");
    // Each star takes an argument before the string: precision 2 cuts "(null)" to nothing, while
    // width 4 and precision 7 let all six characters through.
    EXPECT_EQ(formatted_by_logger("%d [%.*s] [%*.*s]", 1, 2, null, 4, 7, null), "1 [] [(null)]");
    int object = 0;
    expect_as_snprintf("%p", static_cast<const void*>(&object));
    expect_as_snprintf("%d%%%s", 5, "");
    const char name[] = "array";
    expect_as_snprintf("[%s]", name);

    // Several of these pairs, such as a 64-bit value for %x or a bool for %s, would be undefined
    // behaviour in snprintf, so it cannot serve as the reference.
    expect_as_fmt("%x %x", std::int64_t{-1}, std::int8_t{-1});
    expect_as_fmt("%d %s %d", true, false, 'A');
    expect_as_fmt("%a %a", 0.1f, 0.1);
    expect_as_fmt("%d %u", std::numeric_limits<std::uint64_t>::max(), std::uint16_t{65535});
}

TEST(LogFormat, StringsAreTheirBytesAndMalformedFormatsThrow) {
    std::string text("held");
    // This view is "str" inside "substring" with no null after it, so reading past its length
    // would print "string".
    std::string_view part = std::string_view("substring").substr(3, 3);
    EXPECT_EQ(formatted_by_logger("%s %s %4s|", text, part, std::string_view("ab")), "held str   ab|");
    // Length 11 counts the inner null and the literal's closing one, and both must come through.
    EXPECT_EQ(formatted_by_logger("%s", std::string("nul\0inside", 11)), std::string("nul\0inside", 11));
    // More than fit the formatter's stack list.
    EXPECT_EQ(formatted_by_logger("%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8),
              "123456789012345678");
    EXPECT_THROW(formatted_by_logger("%d %d", 1), std::runtime_error);
    EXPECT_THROW(formatted_by_logger("100%", 1), std::runtime_error);
}

// A message below the logger's level is never formatted: a format the arguments do not fit
// costs nothing and throws nothing there.
TEST(Logger, FormatsOnlyWhatItsLevelLets) {
    Capture capture;
    Logger log("logger_test.level");
    log.set_level(Level::error);
    EXPECT_NO_THROW(log.info("%d %d", 1));
    EXPECT_NO_THROW(log.warning_exc("%d %d", 1));
    // The exception leaves before a record is made, so this call is not among the four counted
    // below.
    EXPECT_THROW(log.error("%d %d", 1), std::runtime_error);
    log.error("%s: %zu of %d", std::string("pages"), std::size_t{2}, 3);
    // With no arguments, error keeps a lone percent sign as it is, whereas error_exc below turns
    // "%%" into "%" even without arguments.
    log.error("100%");
    try {
        throw std::runtime_error("the cause");
    } catch (...) {
        // The text of the exception being handled follows the message on a new line, so these
        // calls sit inside the handler.
        log.error_exc("failed at %.1f%%", 12.5);
        log.error_exc("100%%");
    }
    auto records = capture.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "pages: 2 of 3");
    EXPECT_EQ(records[1].message, "100%");
    EXPECT_EQ(records[2].message, "failed at 12.5%\nthe cause");
    EXPECT_EQ(records[3].message, "100%\nthe cause");
}

}  // namespace
}  // namespace zanth_tessel::logging
