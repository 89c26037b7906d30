#pragma once
// Progress of long work on standard error (standard output carries only JSON): on a terminal one
// line redrawn every second, otherwise one line every few seconds, so that a log file shows the
// run moving without filling up. The status text comes from the caller, asked at each tick.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ingest {

class Progress {
public:
    using Status = std::function<std::string(long seconds)>;

    // The ticker is told to stop, never waited for: joining it would hold the end of every run
    // (one file included) until a busy machine gave the ticker a core again.
    explicit Progress(Status status) : state_(std::make_shared<State>(std::move(status))) {
        std::thread([state = state_] { state->tick(); }).detach();
    }

    ~Progress() {
        std::lock_guard lock(state_->mutex);  // a draw under way ends first; none follows
        state_->stopping = true;
        state_->wake.notify_all();
        if (state_->terminal && state_->drawn) std::fputs("\r\033[K", stderr);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows the status now, whatever the interval (a log gets its first line at once).
    void show() {
        std::lock_guard lock(state_->mutex);
        state_->draw();
    }

private:
    using Clock = std::chrono::steady_clock;
    // Terminal redraws and log lines: how far apart.
    static constexpr std::chrono::seconds kRedraw{1};
    static constexpr std::chrono::seconds kLogLine{5};

    // Shared with the ticker, which may outlive the Progress; `status` (the caller's, referring
    // to the caller's state) is only called under the mutex while not stopping.
    struct State {
        explicit State(Status status_of)
            : status(std::move(status_of)), terminal(::isatty(STDERR_FILENO) == 1), started(Clock::now()) {}

        void tick() {
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, terminal ? kRedraw : kLogLine, [this] { return stopping; })) draw();
        }

        // Called with the mutex held.
        void draw() {
            long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
            std::string text = "ingest: " + status(seconds);
            if (terminal) {
                std::fprintf(stderr, "\r\033[K%s", text.c_str());
                drawn = true;
            } else {
                std::fprintf(stderr, "%s\n", text.c_str());
            }
            std::fflush(stderr);
        }

        Status status;
        const bool terminal;
        const Clock::time_point started;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        bool drawn = false;
    };

    std::shared_ptr<State> state_;
};

}  // namespace ingest
