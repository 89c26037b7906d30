#pragma once
// SIGTERM, SIGINT and SIGHUP still end ingest with that signal (one it was started with ignored
// stays ignored), but first the clean-up the run set with `on_ending` runs (it says at once that
// ingest is stopping, then the store's runs in progress are taken back), its Chromium children go
// as the browser's own close would take them (their process groups killed, their profile folders
// zt-browser-* removed; no process is forked after that) and the run's temporary folders go, all
// within one deadline. A second signal ends ingest at once. The signals are taken by one thread
// of its own (sigwait), blocked in every other thread (children set their own mask), so no
// handler runs where a lock may be held.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ingest_temporary_folders.hpp"

namespace ingest {

// The whole of a /proc file, read with open/read: a process that ends meanwhile makes the read
// fail (ESRCH), which is no error here. Empty when it cannot be read.
inline std::string read_proc_file(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The processes this one started, from every thread's list in /proc.
inline std::vector<pid_t> child_processes() {
    std::vector<pid_t> out;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        std::istringstream list(read_proc_file((it->path() / "children").string()));
        for (pid_t pid = 0; list >> pid;) out.push_back(pid);
    }
    return out;
}

// The profile folder a Chromium child was started with ("" for any other child, or one gone).
inline std::string browser_profile_of(pid_t pid) {
    std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/cmdline"));
    const std::string flag = "--user-data-dir=";
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg.rfind(flag, 0) != 0) continue;
        std::filesystem::path path = arg.substr(flag.size());
        return path.filename().string().rfind("zt-browser-", 0) == 0 ? path.string() : "";
    }
    return "";
}

// Whether `pid` has ended (gone, a zombie its owner has not reaped yet, or no longer readable).
inline bool process_ended(pid_t pid) {
    std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// Whether every process of group `group` has ended: a killed browser's helpers die a moment
// after its leader, and one still dying may yet write into the profile folder.
inline bool group_ended(pid_t group) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_proc_file("/proc/" + name + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, parent, group.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0, its_group = 0;
        if (!(rest >> state >> parent >> its_group)) continue;
        if (its_group == group && state != 'Z' && state != 'X') return false;
    }
    return true;
}

// Set once an ending signal's clean-up reaches the browsers: from then on a fork() in any other
// thread waits for the process to end (a crawl whose browser was killed starts another one, which
// would outlive ingest and leave its profile folder behind).
inline std::atomic<bool>& forks_held() {
    static std::atomic<bool> held{false};
    return held;
}

inline void hold_forks_when_ending() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        pthread_atfork([] {
            while (forks_held().load()) ::pause();  // the ending signals are blocked here
        }, nullptr, nullptr);
    });
}

// A child forked but not yet running its own program still shows this process's command line:
// waits until each such child runs its program or ends, so that a browser being started is seen
// as one. No fork starts meanwhile (forks_held).
inline void wait_for_children_to_start(std::chrono::steady_clock::time_point deadline) {
    const std::string own = read_proc_file("/proc/self/cmdline");
    for (bool starting = true; starting && std::chrono::steady_clock::now() < deadline;) {
        starting = false;
        for (pid_t pid : child_processes())
            if (!process_ended(pid) && read_proc_file("/proc/" + std::to_string(pid) + "/cmdline") == own) starting = true;
        if (starting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// This process's own profile folders left in the temporary root: one whose browser had not
// started yet when the signal came, or whose start the held fork stopped.
inline void remove_own_profiles() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path root = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    zanth_tessel::owned_folder::remove_own(root, {"zt-browser-", 6});
}

inline void end_browsers(std::chrono::steady_clock::time_point deadline) {
    forks_held() = true;
    wait_for_children_to_start(deadline);
    std::vector<std::pair<pid_t, std::string>> browsers;
    for (pid_t pid : child_processes())
        if (std::string profile = browser_profile_of(pid); !profile.empty()) browsers.emplace_back(pid, profile);
    for (const auto& [pid, profile] : browsers) {
        ::kill(-pid, SIGKILL);  // the browser leads a group of its own
        ::kill(pid, SIGKILL);
    }
    deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    for (const auto& [pid, profile] : browsers)
        while (!(process_ended(pid) && group_ended(pid)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [pid, profile] : browsers) TemporaryFolders::remove_tree(profile);
    remove_own_profiles();
}

// The whole clean-up after an ending signal, the store's deletes included.
inline constexpr std::chrono::seconds kEndingWait{10};

// Ends the process by `caught` now, as its default action does.
[[noreturn]] inline void end_by(int caught) {
    ::signal(caught, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, caught);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(caught);
    ::_exit(128 + caught);
}

// Made first in main, before any other thread starts.
class EndingSignals {
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::function<void(std::chrono::steady_clock::time_point deadline)> clean_up;
        bool ending = false;
    };

public:
    EndingSignals() {
        hold_forks_when_ending();
        sigset_t set;
        sigemptyset(&set);
        for (int ending : {SIGTERM, SIGINT, SIGHUP}) {
            // A signal this process was started with ignored (nohup, a script's background job)
            // stays ignored: blocked, it would still reach sigwait.
            struct sigaction current {};
            if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
            sigaddset(&set, ending);
        }
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set, state = state_] {
            int caught = 0;
            if (sigwait(&set, &caught) != 0) return;
            const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
            // A second signal ends the process at once, whatever the clean-up is waiting for.
            std::thread([set] {
                int again = 0;
                if (sigwait(&set, &again) == 0) end_by(again);
            }).detach();
            std::function<void(std::chrono::steady_clock::time_point)> clean_up;
            {
                std::lock_guard lock(state->mutex);
                state->ending = true;
                clean_up = state->clean_up;
            }
            // Whatever fails here, the folders still go and the signal still ends ingest.
            try {
                if (clean_up) clean_up(deadline);
            } catch (...) {
            }
            try {
                end_browsers(deadline);
            } catch (...) {
            }
            TemporaryFolders::instance().remove_all();
            end_by(caught);
        }).detach();
    }

    // Sets the clean-up an ending signal runs (before the process ends) while the Hook lives.
    class Hook {
    public:
        Hook(std::shared_ptr<State> state, std::function<void(std::chrono::steady_clock::time_point)> clean_up)
            : state_(std::move(state)) {
            std::lock_guard lock(state_->mutex);
            state_->clean_up = std::move(clean_up);
        }
        // Once a signal came, the clean-up may be running on what it refers to: the owner waits
        // for the process to end instead of going on.
        ~Hook() {
            std::unique_lock lock(state_->mutex);
            state_->ended.wait(lock, [this] { return !state_->ending; });
            state_->clean_up = nullptr;
        }
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        std::shared_ptr<State> state_;
    };
    // The clean-up is given the deadline the whole of it has.
    Hook on_ending(std::function<void(std::chrono::steady_clock::time_point deadline)> clean_up) {
        return Hook(state_, std::move(clean_up));
    }

    // A thread whose work the ending stopped waits here for the process to end; returns at once
    // when no signal came.
    void wait_if_ending() {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [this] { return !state_->ending; });
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ingest
