#pragma once
// LocalHttpServer: a cpp-httplib server on 127.0.0.1 and a free port, serving on its own thread
// until destroyed. Tests add their handlers to server() before calling start().
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/listen_thread.hpp"

namespace zt_test {

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    ListenThread listener_;
};

// A proxy in front of another local server that can hold chosen requests back, to make a
// client time out once and then get through.
class HoldingProxy {
public:
    HoldingProxy(std::string target_host, int target_port);
    // Releases the held requests (they are answered 503, never sent on).
    ~HoldingProxy();

    std::string url() const { return http_.url(); }
    // The next `count` requests whose path ends with `suffix` are held until the proxy goes, so
    // only the client's time-out ends them.
    void hold(const std::string& suffix, int count);
    // The held requests go on to the target, and no more are held.
    void release();
    // The next `count` requests whose path ends with `suffix` reach the target, but their replies
    // are lost: the client gets 502.
    void drop_reply(const std::string& suffix, int count);
    // Requests seen so far whose path ends with `suffix`.
    int seen(const std::string& suffix) const;
    // Waits (at most `limit`) until `count` requests whose path ends with `suffix` were answered
    // by the target, a held one included; whether they were.
    bool wait_forwarded(const std::string& suffix, int count, std::chrono::seconds limit = std::chrono::seconds(60));

private:
    void forward(const httplib::Request& request, httplib::Response& response);

    std::string host_;
    int target_port_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    bool released_on_ = false;
    std::string hold_suffix_;
    int hold_count_ = 0;
    std::string drop_suffix_;
    int drop_count_ = 0;
    std::vector<std::string> paths_;
    std::vector<std::string> forwarded_;  // paths the target answered
    std::condition_variable answered_;
    LocalHttpServer http_;
};

}  // namespace zt_test
