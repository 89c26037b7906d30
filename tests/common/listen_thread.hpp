#pragma once
// ListenThread: runs a cpp-httplib server's listen loop on a thread of its own. httplib's stop()
// does nothing until that loop has begun, and a stop that comes first (a test that ends before
// the new thread was ever scheduled, which a busy machine allows) would leave the loop waiting in
// accept() for good and the join with it. So start() returns once the loop runs, and stop()
// stops it only once it runs, then waits for it to end. Both waits are bounded: a server that does not start fails
// the test, and one whose handler is still held after a minute ends the test program with a
// message instead of hanging it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zt_test {

class ListenThread {
public:
    ListenThread() = default;
    ListenThread(const ListenThread&) = delete;
    ListenThread& operator=(const ListenThread&) = delete;
    ~ListenThread() {
        if (thread_.joinable()) thread_.join();
    }

    // Runs server.listen_after_bind() (the server is bound already) and waits until it listens.
    template <class Server>
    void start(Server& server) {
        thread_ = std::thread([this, &server] {
            server.listen_after_bind();
            ended_ = true;
        });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server.is_running() && !ended_) {
            if (std::chrono::steady_clock::now() > until) {
                stop(server);
                throw std::runtime_error("a local test server did not start listening within 60 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Stops the loop and joins its thread; nothing to do when start() was never called.
    template <class Server>
    void stop(Server& server) {
        if (!thread_.joinable()) return;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool stopped = false;
        while (!ended_) {
            if (!stopped && server.is_running()) {
                server.stop();  // once: a second call on a closed socket is not allowed
                stopped = true;
            }
            if (std::chrono::steady_clock::now() > until) {
                std::fputs("a local test server's handler still runs 60 s after the server was stopped\n", stderr);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

}  // namespace zt_test
