#pragma once
// The one way the library starts another program: a fixed argument list (no shell), its own
// process group, bounded output, resource limits and a deadline. Whatever happens, the child and
// everything left in its group is killed and reaped by the time the owner is gone.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"

namespace zanth_tessel {

// setrlimit values for the child; unset means inherited.
struct ProcessLimits {
    std::optional<unsigned long> cpu_seconds;          // RLIMIT_CPU (SIGXCPU, then SIGKILL)
    std::optional<unsigned long> file_size_bytes;      // RLIMIT_FSIZE (writes beyond fail)
    std::optional<unsigned long> address_space_bytes;  // RLIMIT_AS
};

// A descriptor of the parent handed to the child under the number `child_fd` (>= 3).
// The Process keeps its own copy; the caller may close `parent_fd` once the constructor returns.
struct ProcessFd {
    int parent_fd = -1;
    int child_fd = -1;
};

enum class ProcessOutput { capture, discard };

struct ProcessOptions {
    // argv[0] is the program: looked up on the parent's PATH unless it holds a "/".
    std::vector<std::string> argv;
    // Changes to the parent's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string working_directory;  // empty: the parent's
    std::vector<ProcessFd> extra_fds;
    ProcessOutput stdout_mode = ProcessOutput::capture;
    ProcessOutput stderr_mode = ProcessOutput::capture;
    // Bytes kept of each captured stream; the child's further output is read and dropped, so it
    // never blocks on a full pipe.
    std::size_t output_cap = std::size_t{1} << 20;
    ProcessLimits limits;
    // Counted from the start; once passed, the whole group is killed with SIGKILL.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
    int exit_code = -1;  // the exit status, or -1 when a signal ended the child
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    bool ok() const { return exit_code == 0; }
};

class Process {
public:
    // Starts the program. FileNotFoundError when it is not found, the matching OSError kind when
    // it cannot be started (not executable, bad working directory), ValueError for an empty argv,
    // a NUL inside an argument or a child fd below 3.
    explicit Process(ProcessOptions options);
    // Kills the group and reaps the child if it still runs.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Reads what the child has written without blocking, kills the group once the deadline has
    // passed, and reaps the child once it has ended. Returns true while it still runs.
    bool poll();
    // Blocks until the child has ended (or the deadline killed it) and its output is read.
    const ProcessResult& wait();
    // SIGKILL to the group now, then reap.
    void kill();
    bool running() const { return !reaped_; }
    // The result so far; complete once poll() returned false or wait() returned.
    const ProcessResult& result() const { return result_; }

    // Descriptors an outside poll loop can watch (readable: output or exit); call poll() when one
    // is ready, and at the deadline.
    std::vector<int> watch_fds() const;
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }

private:
    void read_output(bool until_eof);
    bool child_ended();
    void finish(int status);
    void close_fds();

    ProcessOptions options_;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd out_fd_;
    UniqueFd err_fd_;
    bool reaped_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    ProcessResult result_;
};

// Starts, waits, and returns the result (a failed exit is a result, not an exception).
ProcessResult run_process(ProcessOptions options);

}  // namespace zanth_tessel
