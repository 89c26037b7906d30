#include "support/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

using namespace std::chrono_literals;

ProcessOptions shell(const std::string& script) {
    ProcessOptions options;
    options.argv = {"sh", "-c", script};
    return options;
}

// True once `pid` is gone or only a zombie waiting for its new parent to reap it. The long wait
// only catches a process that was never killed; a busy machine may take a while to reap.
bool gone(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Process, ExitStatusAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
    };
    for (const auto& c : std::vector<Case>{{{"true"}, 0}, {{"false"}, 1}, {{"sh", "-c", "exit 7"}, 7}}) {
        ProcessOptions options;
        options.argv = c.argv;
        EXPECT_EQ(run_process(options).exit_code, c.exit_code) << c.argv[0];
    }
    ProcessResult r = run_process(shell("printf out; printf err >&2; cat"));  // stdin is /dev/null
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.stdout_text, "out");
    EXPECT_EQ(r.stderr_text, "err");
    EXPECT_FALSE(r.timed_out);

    ProcessResult killed = run_process(shell("kill -TERM $$"));
    EXPECT_EQ(killed.exit_code, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(Process, OutputIsCappedWithoutBlockingTheChild) {
    ProcessOptions options = shell("head -c 300000 /dev/zero; echo done >&2");
    options.output_cap = 1000;
    ProcessResult r = run_process(options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdout_text.size(), 1000u);
    EXPECT_TRUE(r.stdout_truncated);
    EXPECT_EQ(r.stderr_text, "done\n");
    EXPECT_FALSE(r.stderr_truncated);

    ProcessOptions discarded = shell("echo hidden; echo shown >&2");
    discarded.stdout_mode = ProcessOutput::discard;
    ProcessResult d = run_process(discarded);
    EXPECT_EQ(d.stdout_text, "");
    EXPECT_EQ(d.stderr_text, "shown\n");
}

TEST(Process, DeadlineKillsTheWholeGroup) {
    // The deadline leaves the shell ample time to start its background child and print its pid,
    // even on a loaded machine; the bound on the whole call only catches a deadline never kept.
    ProcessOptions options = shell("sleep 30 & echo $!; wait");
    options.timeout = 10s;
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_process(options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 28s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    pid_t grandchild = std::stoi(r.stdout_text);
    EXPECT_TRUE(gone(grandchild));
}

TEST(Process, NothingOutlivesTheLeaderOrTheOwner) {
    // The leader exits at once, leaving a background child in its group.
    ProcessResult r = run_process(shell("sleep 30 & echo $!"));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(gone(std::stoi(r.stdout_text)));

    // The owner goes away while the child still runs.
    pid_t leader = 0;
    pid_t grandchild = 0;
    {
        Process p(shell("sleep 30 & echo $!; wait"));
        leader = p.pid();
        while (p.poll() && p.result().stdout_text.find('\n') == std::string::npos)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(p.running());
        grandchild = std::stoi(p.result().stdout_text);
    }
    EXPECT_TRUE(gone(leader));
    EXPECT_TRUE(gone(grandchild));
}

TEST(Process, EnvironmentDirectoryAndExtraDescriptors) {
    zt_test::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ProcessOptions options = shell("echo \"$ZT_ONE:${HOME-unset}:$(pwd)\"; echo piped >&3");
    options.env = {{"ZT_ONE", "1"}, {"HOME", std::nullopt}};
    options.working_directory = dir.str();
    options.extra_fds = {{fds[1], 3}};
    Process p(options);
    ::close(fds[1]);
    const ProcessResult& r = p.wait();
    EXPECT_EQ(r.stdout_text, "1:unset:" + dir.str() + "\n");
    char buffer[16] = {};
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "piped\n");
    ::close(fds[0]);
}

TEST(Process, ResourceLimits) {
    ProcessOptions options = shell("ulimit -t; ulimit -f; ulimit -v");
    options.limits.cpu_seconds = 5;
    options.limits.file_size_bytes = 1 << 20;
    options.limits.address_space_bytes = 1ul << 30;
    // dash reports the file size in 512-byte blocks and the address space in KiB.
    EXPECT_EQ(run_process(options).stdout_text, "5\n2048\n1048576\n");

    zt_test::TempDir dir;
    ProcessOptions big = shell("head -c 100000 /dev/zero > out");
    big.working_directory = dir.str();
    big.limits.file_size_bytes = 4096;
    ProcessResult r = run_process(big);
    EXPECT_FALSE(r.ok());
    EXPECT_LE(std::filesystem::file_size(dir.path() / "out"), 4096u);
}

TEST(Process, StartFailures) {
    ProcessOptions missing;
    missing.argv = {"zt-no-such-program"};
    try {
        Process p(missing);
        FAIL() << "started a missing program";
    } catch (const FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "program not found on PATH: zt-no-such-program");
    }
    missing.argv = {"/nonexistent/zt-program"};
    EXPECT_THROW(run_process(missing), FileNotFoundError);

    zt_test::TempDir dir;
    ProcessOptions not_executable;
    not_executable.argv = {dir.write("plain.sh", "true\n")};  // no execute bit
    EXPECT_THROW(run_process(not_executable), PermissionError);

    ProcessOptions bad_directory = shell("true");
    bad_directory.working_directory = "/nonexistent/zt-dir";
    EXPECT_THROW(run_process(bad_directory), FileNotFoundError);

    EXPECT_THROW(run_process(ProcessOptions{}), ValueError);
    ProcessOptions low_fd = shell("true");
    low_fd.extra_fds = {{0, 1}};
    EXPECT_THROW(run_process(low_fd), ValueError);
    ProcessOptions nul = shell(std::string("echo a\0b", 8));
    EXPECT_THROW(run_process(nul), ValueError);
}

}  // namespace
}  // namespace zanth_tessel
