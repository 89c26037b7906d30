#pragma once
// SIGTERM, SIGINT and SIGHUP still end ingest with that signal, but first its Chromium children
// go as the browser's own close would take them: their process groups are killed and their
// profile folders (zt-browser-*) removed; then the clean-up the run set with `on_ending` runs
// (the store's run in progress is taken back). The signals are taken by one thread of its own
// (sigwait), blocked in every other thread (children set their own mask), so no handler runs
// where a lock may be held.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ingest {

// The processes this one started, from every thread's list in /proc.
inline std::vector<pid_t> child_processes() {
    std::vector<pid_t> out;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        std::ifstream list(it->path() / "children");
        for (pid_t pid = 0; list >> pid;) out.push_back(pid);
    }
    return out;
}

// The profile folder a Chromium child was started with ("" for any other child).
inline std::string browser_profile_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string flag = "--user-data-dir=";
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg.rfind(flag, 0) != 0) continue;
        std::filesystem::path path = arg.substr(flag.size());
        return path.filename().string().rfind("zt-browser-", 0) == 0 ? path.string() : "";
    }
    return "";
}

// Whether `pid` has ended (gone, or a zombie its owner has not reaped yet).
inline bool process_ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

inline void end_browsers() {
    std::vector<std::pair<pid_t, std::string>> browsers;
    for (pid_t pid : child_processes())
        if (std::string profile = browser_profile_of(pid); !profile.empty()) browsers.emplace_back(pid, profile);
    for (const auto& [pid, profile] : browsers) {
        ::kill(-pid, SIGKILL);  // the browser leads a group of its own
        ::kill(pid, SIGKILL);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const auto& [pid, profile] : browsers)
        while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ignored;
    for (const auto& [pid, profile] : browsers) std::filesystem::remove_all(profile, ignored);
}

// Made first in main, before any other thread starts.
class EndingSignals {
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::function<void()> clean_up;
        bool ending = false;
    };

public:
    EndingSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int ending : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, ending);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set, state = state_] {
            int caught = 0;
            if (sigwait(&set, &caught) != 0) return;
            std::function<void()> clean_up;
            {
                std::lock_guard lock(state->mutex);
                state->ending = true;
                clean_up = state->clean_up;
            }
            end_browsers();
            if (clean_up) clean_up();
            ::signal(caught, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, caught);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(caught);
        }).detach();
    }

    // Sets the clean-up an ending signal runs (before the process ends) while the Hook lives.
    class Hook {
    public:
        Hook(std::shared_ptr<State> state, std::function<void()> clean_up) : state_(std::move(state)) {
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
    Hook on_ending(std::function<void()> clean_up) { return Hook(state_, std::move(clean_up)); }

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
