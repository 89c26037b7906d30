#pragma once
// Progress of long work on standard error (standard output carries only JSON): on a terminal one
// line redrawn every second, otherwise one line every few seconds, so that a log file shows the
// run moving without filling up. The status text comes from the caller, asked at each tick.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ingest {

class Progress {
public:
    using Status = std::function<std::string(long seconds)>;

    explicit Progress(Status status)
        : status_(std::move(status)), terminal_(::isatty(STDERR_FILENO) == 1), started_(Clock::now()),
          ticker_([this] { tick(); }) {}

    ~Progress() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ticker_.join();
        if (terminal_ && drawn_) std::fputs("\r\033[K", stderr);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows the status now, whatever the interval (a log gets its first line at once).
    void show() {
        std::lock_guard lock(mutex_);
        draw();
    }

private:
    using Clock = std::chrono::steady_clock;
    // Terminal redraws and log lines: how far apart.
    static constexpr std::chrono::seconds kRedraw{1};
    static constexpr std::chrono::seconds kLogLine{5};

    void tick() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, terminal_ ? kRedraw : kLogLine, [this] { return stopping_; })) draw();
    }

    // Called with the mutex held.
    void draw() {
        long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
        std::string text = "ingest: " + status_(seconds);
        if (terminal_) {
            std::fprintf(stderr, "\r\033[K%s", text.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        std::fflush(stderr);
    }

    Status status_;
    bool terminal_;
    Clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread ticker_;  // last: started once the rest is set
};

}  // namespace ingest
