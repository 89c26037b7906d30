#pragma once
// SIGTERM, SIGINT and SIGHUP still end ingest with that signal, but first its Chromium children
// go as the browser's own close would take them: their process groups are killed and their
// profile folders (zt-browser-*) removed. The signals are taken by one thread of its own
// (sigwait), blocked in every other thread (children set their own mask), so no handler runs
// where a lock may be held.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
public:
    EndingSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int ending : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, ending);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            int caught = 0;
            if (sigwait(&set, &caught) != 0) return;
            end_browsers();
            ::signal(caught, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, caught);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(caught);
        }).detach();
    }
};

}  // namespace ingest
