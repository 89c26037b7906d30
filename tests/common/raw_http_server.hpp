#pragma once
// RawHttpServer: a scripted HTTP server on a raw socket (127.0.0.1, a free port), for replies no
// well-behaved server library would send: bodies cut at byte N, stalls before or after the head,
// wrong Content-Range, odd headers. Each connection serves one request: the head is read, the
// script for that request runs and writes raw bytes, then the connection is closed.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zt_test {

struct RawRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    // The first header of that lower-case name, or "".
    std::string header(const std::string& name) const;
};

class RawConnection {
public:
    explicit RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // Writes bytes; false once the peer has gone.
    bool send(const std::string& bytes);
    // Sleeps, waking early when the server stops.
    void stall(int milliseconds);

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

class RawHttpServer {
public:
    using Script = std::function<void(const RawRequest&, RawConnection&)>;
    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every request served so far, in arrival order.
    std::vector<RawRequest> requests() const;

    // A whole reply: status line, the headers, Content-Length, the body.
    static std::string reply(int status, const std::string& reason, const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    void serve(int fd);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace zt_test
