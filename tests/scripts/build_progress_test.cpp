// scripts/build-progress, which scripts/demo puts behind its build: every line to the log, the
// build's steps on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_dir.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BuildProgress, StepsEveryTenthOnAPipeAndTheWholeOutputInTheLog) {
    zt_test::TempDir dir;
    // CMake's check of globbed folders is a Ninja run of its own before the build's.
    std::string output = "[0/2] Re-checking globbed directories...\n[1/2] Re-running CMake...\n-- Configuring done\n";
    for (int step = 1; step <= 20; ++step)
        output += "[" + std::to_string(step) + "/20] Building CXX object src/f" + std::to_string(step) + ".cpp.o\n";
    output += "[notes] not a step\nninja: build stopped: subcommand failed.";  // no final line end
    const std::string input = dir.write("build-output.txt", output);
    const std::string log = dir.write("build.log", "earlier run\n");
    zanth_tessel::ProcessOptions options;
    options.argv = {"bash", "-c", "bash \"$0\" \"$1\" 'demo: building' < \"$2\"",
                    std::string(ZT_SOURCE_DIR) + "/scripts/build-progress", log, input};
    options.timeout = std::chrono::seconds(60);
    zanth_tessel::ProcessResult result = zanth_tessel::run_process(std::move(options));
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "");
    // The first step shows the build has begun; then one line per tenth, none repeated.
    std::vector<std::string> want = {"demo: building: 1 of 2 steps (50%)", "demo: building: 1 of 20 steps (5%)"};
    for (int step = 2; step <= 20; step += 2)
        want.push_back("demo: building: " + std::to_string(step) + " of 20 steps (" + std::to_string(step * 5) + "%)");
    std::vector<std::string> lines = zanth_tessel::text::split(result.stderr_text, "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    EXPECT_EQ(lines, want);
    // The log keeps what it held and gains every line, the unterminated last one included.
    EXPECT_EQ(file_text(log), "earlier run\n" + output + "\n");
}

}  // namespace
