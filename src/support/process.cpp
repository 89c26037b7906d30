/*
 * Starts a program with fork and exec, collects its output through pipes and reaps it. The
 * constructor prepares everything that allocates before the fork, and the child then uses only
 * that prepared data; a report pipe tells the parent whether exec was reached. After that, poll()
 * does the work in small steps and wait() repeats it, sleeping on the descriptors in between. Each
 * ending runs in the same order: kill the group, reap the leader, drain the pipes, then record the
 * status in finish(). The flag reaped_ marks that point, after which the pid is no longer used.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace zanth_tessel {
namespace {

using Clock = std::chrono::steady_clock;

// What the child reports through the error pipe when it cannot reach exec.
enum ChildStep : int { kStepGroup = 1, kStepFds, kStepDirectory, kStepLimits, kStepExec };
// Sent as raw bytes through the report pipe; both ends are the same program image, so the layout
// agrees.
struct ChildFailure {
    int step;
    int err;
};

// Time the owner waits for the pipes to reach end-of-file once the group is gone; a process that
// escaped the group and keeps the pipe open cannot hold the owner longer than this.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Runs before any descriptor is opened or child forked. NUL characters are refused because exec
// takes C strings, which would end at the first one.
void check_options(const ProcessOptions& options) {
    if (options.argv.empty() || options.argv[0].empty())
        throw ValueError("process: no program given");
    for (const auto& arg : options.argv)
        if (has_nul(arg)) throw ValueError("process: argument holds a NUL character");
    // A name holding "=" would be split elsewhere by the child, since entries are passed as
    // "name=value".
    for (const auto& [name, value] : options.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
            throw ValueError("process: bad environment variable name");
        if (value && has_nul(*value)) throw ValueError("process: environment value holds a NUL");
    }
    if (has_nul(options.working_directory))
        throw ValueError("process: working directory holds a NUL character");
    // Two entries with one target would make the later dup2 silently replace the earlier
    // descriptor.
    std::set<int> targets;
    for (const auto& fd : options.extra_fds) {
        if (fd.child_fd < 3 || fd.parent_fd < 0)
            throw ValueError("process: extra descriptors map to child fds 3 and above");
        if (!targets.insert(fd.child_fd).second)
            throw ValueError("process: child fd " + std::to_string(fd.child_fd) + " given twice");
    }
}

// Directories can pass the X_OK test too, so the regular-file test is needed as well.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds a "/", else the first executable match on PATH.
// Only absolute PATH entries count, so a relative or empty entry never picks up a file from the
// current directory.
std::string resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = environment_variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // The "<=" lets an empty last entry be looked at; the loop still ends, because the last entry
    // sets start to size + 1. For "/a:/b" start goes 0, 3, 6.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + program;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    throw FileNotFoundError("program not found on PATH: " + program);
}

// Inherited entries are kept unless options.env names them; then the named ones with a value are
// added. A name mapped to nullopt is thus dropped in the first loop and not added back in the
// second.
std::vector<std::string> build_environment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!options.env.count(name)) env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : options.env)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// The result points into `strings`, which must stay alive and unchanged while it is used. The
// closing null pointer is the end mark execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Moves `fd` to a number at or above `floor` (close-on-exec), so that the child's dup2 onto its
// low numbers never overwrites a descriptor it still has to copy.
UniqueFd lift(UniqueFd fd, int floor) {
    // F_DUPFD_CLOEXEC takes the lowest free number that is not below `floor`.
    int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, floor);
    if (lifted < 0) throw_os_error(errno, "process: cannot duplicate a descriptor");
    return UniqueFd(lifted);
}

UniqueFd open_dev_null(int flags) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) throw_os_error(errno, "process: cannot open /dev/null");
    return UniqueFd(fd);
}

std::pair<UniqueFd, UniqueFd> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error(errno, "process: cannot create a pipe");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

[[noreturn]] void child_fail(int report_fd, int step) {
    // errno is saved first, before the write can change it. _exit is used because exit would run
    // the parent's exit handlers and flush its copied stdio buffers a second time.
    ChildFailure failure{step, errno};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

struct Limit {
    int resource;
    rlimit value;
};

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
[[noreturn]] void child_main(const char* path, char* const* argv, char* const* envp,
                             const char* directory, int stdin_fd, int stdout_fd, int stderr_fd,
                             const std::vector<std::pair<int, int>>& fds,
                             const std::vector<Limit>& limits, int report_fd) {
    // The signal mask and ignored signals survive exec, so both are reset here; otherwise the
    // program would start with whatever the parent's thread had blocked or ignored.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP cannot have their action changed.
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);

    // Makes the child the leader of a new group whose id is its own pid, which is what lets the
    // parent signal the whole group with -pid_.
    if (setpgid(0, 0) != 0) child_fail(report_fd, kStepGroup);
    // Nothing the parent left open reaches the program: mark everything close-on-exec, then dup2
    // (which clears the flag) the descriptors it is meant to have.
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    // The sources were all lifted above the target numbers, so no dup2 overwrites a later source.
    // Source and target also always differ, which matters because dup2 of a number onto itself
    // would leave close-on-exec set.
    if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0)
        child_fail(report_fd, kStepFds);
    for (const auto& [from, to] : fds)
        if (::dup2(from, to) < 0) child_fail(report_fd, kStepFds);
    // The directory changes before execve, so a relative program path holding a "/" is looked up
    // from the new directory.
    if (directory && ::chdir(directory) != 0) child_fail(report_fd, kStepDirectory);
    // A value above the inherited hard limit is refused by setrlimit for an unprivileged process
    // and is reported as kStepLimits.
    for (const auto& limit : limits)
        if (::setrlimit(limit.resource, &limit.value) != 0) child_fail(report_fd, kStepLimits);
    ::execve(path, argv, envp);
    // Reached only when execve failed, since on success it does not return.
    child_fail(report_fd, kStepExec);
}

// Called before the fork, because filling a vector allocates. A CPU limit of 5 gives a soft limit
// of 5 and a hard limit of 6; the other two use one value for both.
std::vector<Limit> build_limits(const ProcessLimits& limits) {
    std::vector<Limit> out;
    auto clamp = [](unsigned long v) { return static_cast<rlim_t>(v); };
    // The CPU hard limit one second above the soft one: SIGXCPU first, SIGKILL if ignored.
    if (limits.cpu_seconds)
        out.push_back({RLIMIT_CPU, {clamp(*limits.cpu_seconds), clamp(*limits.cpu_seconds + 1)}});
    if (limits.file_size_bytes)
        out.push_back({RLIMIT_FSIZE, {clamp(*limits.file_size_bytes), clamp(*limits.file_size_bytes)}});
    if (limits.address_space_bytes)
        out.push_back({RLIMIT_AS, {clamp(*limits.address_space_bytes), clamp(*limits.address_space_bytes)}});
    return out;
}

[[noreturn]] void throw_child_failure(const ChildFailure& failure, const std::string& path,
                                      const std::string& directory) {
    // Turns the step and errno sent by the child into an exception in the parent. The group and
    // descriptor steps share the default message.
    switch (failure.step) {
        case kStepDirectory:
            throw_os_error(failure.err, "process: cannot change to working directory " + directory);
        case kStepLimits: throw_os_error(failure.err, "process: cannot set resource limits");
        case kStepExec: throw_os_error(failure.err, "process: cannot run " + path);
        default: throw_os_error(failure.err, "process: cannot prepare the child for " + path);
    }
}

}  // namespace

// A failure before the fork throws with no child to clean up. From the fork on, the child runs
// child_main, while the parent waits for its report before the object counts as started.
Process::Process(ProcessOptions options) : options_(std::move(options)) {
    check_options(options_);
    std::string path = resolve_program(options_.argv[0]);
    // These copies own the characters that argv and envp point to, so they must live until the
    // fork.
    std::vector<std::string> argv_strings = options_.argv;
    std::vector<std::string> env_strings = build_environment(options_);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    std::vector<Limit> limits = build_limits(options_.limits);

    // One above the highest target number, and at least 10: targets 3 and 12 give 13.
    int floor = 10;
    for (const auto& fd : options_.extra_fds) floor = std::max(floor, fd.child_fd + 1);

    UniqueFd stdin_fd = lift(open_dev_null(O_RDONLY), floor);
    // With discard the read ends stay empty, and read_output() and watch_fds() skip them.
    UniqueFd out_read, out_write, err_read, err_write;
    if (options_.stdout_mode == ProcessOutput::capture) {
        auto [r, w] = make_pipe();
        out_read = std::move(r);
        out_write = lift(std::move(w), floor);
    } else {
        out_write = lift(open_dev_null(O_WRONLY), floor);
    }
    if (options_.stderr_mode == ProcessOutput::capture) {
        auto [r, w] = make_pipe();
        err_read = std::move(r);
        err_write = lift(std::move(w), floor);
    } else {
        err_write = lift(open_dev_null(O_WRONLY), floor);
    }
    std::vector<UniqueFd> extra;
    std::vector<std::pair<int, int>> mapping;
    for (const auto& fd : options_.extra_fds) {
        // The caller's own number may be one of the child's targets, so the child copies from a
        // duplicate above them all.
        int copy = ::fcntl(fd.parent_fd, F_DUPFD_CLOEXEC, floor);
        if (copy < 0) throw_os_error(errno, "process: cannot pass descriptor " + std::to_string(fd.parent_fd));
        extra.emplace_back(copy);
        mapping.emplace_back(copy, fd.child_fd);
    }
    // The write end is close-on-exec: a successful exec closes it and the parent reads
    // end-of-file, while a failed step writes a ChildFailure first.
    auto [report_read, report_write_low] = make_pipe();
    UniqueFd report_write = lift(std::move(report_write_low), floor);
    const char* directory =
        options_.working_directory.empty() ? nullptr : options_.working_directory.c_str();

    pid_t pid = ::fork();
    if (pid < 0) throw_os_error(errno, "process: cannot fork");
    if (pid == 0)
        child_main(path.c_str(), argv.data(), envp.data(), directory, stdin_fd.get(),
                   out_write.get(), err_write.get(), mapping, limits, report_write.get());

    // Set the group from this side too, so a kill right after the constructor reaches it.
    ::setpgid(pid, pid);
    pid_ = pid;
    // The parent must drop its write ends. While it held report_write the read below could not see
    // end-of-file, and the captured streams would not end with the child.
    report_write.reset();
    out_write.reset();
    err_write.reset();

    // Blocks until the child has either reached exec or failed. Zero bytes means success; a full
    // struct means failure.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(report_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        // The child is reaped here because a constructor that throws does not run the destructor.
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        throw_child_failure(failure, path, options_.working_directory);
    }

    out_fd_ = std::move(out_read);
    err_fd_ = std::move(err_read);
    // Only the parent's read ends become non-blocking. The child's write ends are separate open
    // file descriptions, so its writes behave as usual.
    for (const UniqueFd* fd : {&out_fd_, &err_fd_})
        if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    // A pidfd becomes readable when the process ends, which lets a poll loop wait for exit and
    // output together. wait() falls back to a timer without it.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    // The time starts after exec has succeeded, so the preparation is not counted.
    if (options_.timeout) deadline_ = Clock::now() + *options_.timeout;
}

// Blocks until the child is reaped and its pipes are drained, or the drain limit is over.
Process::~Process() {
    if (!reaped_) kill();
    close_fds();
}

void Process::close_fds() {
    for (UniqueFd* fd : {&out_fd_, &err_fd_, &pidfd_}) fd->reset();
}

// Streams that have ended are left out, so the list shrinks over time and should be asked for
// again before each wait.
std::vector<int> Process::watch_fds() const {
    std::vector<int> fds;
    for (const UniqueFd* fd : {&out_fd_, &err_fd_, &pidfd_})
        if (*fd) fds.push_back(fd->get());
    return fds;
}

// With until_eof false, takes what is there and leaves an open stream for the next call. With
// true, waits for end-of-file, but both streams share one drain_end, so the waiting is bounded for
// the two together.
void Process::read_output(bool until_eof) {
    auto drain_end = Clock::now() + kDrainLimit;
    struct Stream {
        UniqueFd* fd;
        std::string* text;
        bool* truncated;
    };
    char buffer[65536];
    for (Stream s : {Stream{&out_fd_, &result_.stdout_text, &result_.stdout_truncated},
                     Stream{&err_fd_, &result_.stderr_text, &result_.stderr_truncated}}) {
        while (*s.fd) {
            ssize_t n = ::read(s.fd->get(), buffer, sizeof buffer);
            if (n > 0) {
                // The inner min keeps the subtraction from wrapping. With a cap of 10, 8 bytes
                // kept and 5 read, room is 2: two bytes are added and the stream is marked
                // truncated.
                std::size_t room = options_.output_cap - std::min(options_.output_cap, s.text->size());
                std::size_t take = std::min(room, static_cast<std::size_t>(n));
                s.text->append(buffer, take);
                if (take < static_cast<std::size_t>(n)) *s.truncated = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && until_eof) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_end - Clock::now());
                pollfd p{s.fd->get(), POLLIN, 0};
                if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0) continue;
            }
            if (n < 0 && errno == EAGAIN && !until_eof) break;
            s.fd->reset();  // end of file, an error, or the drain limit is over
        }
    }
}

// WNOWAIT leaves the ended child unreaped, so its pid stays reserved while poll() signals the
// group. With WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0, which is
// why both are tested.
bool Process::child_ended() {
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 && info.si_pid == pid_;
}

// Must come after the reaping and the last read_output(), since it closes the pipes. Setting
// reaped_ turns later kill() and poll() calls into no-ops.
void Process::finish(int status) {
    if (WIFEXITED(status)) {
        result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    reaped_ = true;
    close_fds();
}

void Process::kill() {
    if (reaped_) return;
    // The leader is still unreaped here, so its pid (and the group id) cannot have been reused.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Drained after the kill, so output written before the end still reaches the result.
    read_output(true);
    finish(status);
}

bool Process::poll() {
    if (reaped_) return false;
    // Reading comes first, so a child blocked on a full pipe can go on.
    read_output(false);
    if (child_ended()) {
        // The leader has ended but is not reaped yet: whatever it left in its group goes now.
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        read_output(true);
        finish(status);
        return false;
    }
    // Tested after the exit check: a child that has already ended is not marked as timed out, even
    // if this call comes past the deadline.
    if (deadline_ && Clock::now() >= *deadline_) {
        result_.timed_out = true;
        kill();
        return false;
    }
    return true;
}

const ProcessResult& Process::wait() {
    while (poll()) {
        int timeout_ms = pidfd_ ? -1 : 20;  // without a pidfd, look for the exit every 20 ms
        if (deadline_) {
            // The cast drops fractions, so one is added: 12.4 ms left becomes 12, then 13. Without
            // it, the last part of a millisecond would be spent in a busy loop of zero timeouts. A
            // passed deadline clamps to 0.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
            int left_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
            timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
        }
        // Rebuilt each round because poll() may have closed a stream. Why the wait ended does not
        // matter, as the next poll() checks everything again.
        std::vector<pollfd> fds;
        for (int fd : watch_fds()) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), timeout_ms);
    }
    return result_;
}

ProcessResult run_process(ProcessOptions options) {
    // The result is copied out on return, before `process` is destroyed.
    Process process(std::move(options));
    return process.wait();
}

}  // namespace zanth_tessel
