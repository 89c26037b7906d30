/*
 * Accepts connections on one thread and handles each on a worker thread of its own, so a script
 * that stalls does not hold up the others. A worker collects the head, splits it into a
 * RawRequest, reads the body up to Content-Length, records the request and then lets the script
 * write to the socket. mutex_ guards the recorded requests and the list of workers. The waiting
 * loops look at stopping_, which the destructor sets before it joins the threads.
 */
#include "common/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zt_test {

std::string RawRequest::header(const std::string& name) const {
    // The comparison is exact and serve() stores names in lower case, so "Content-Length" finds
    // nothing where "content-length" does.
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

bool RawConnection::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The kernel may take only part of the bytes: if 4 of 10 go out, the next round sends the
        // remaining 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that would end the test program.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void RawConnection::stall(int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Sleeps in slices of 10 ms, so a long stall delays the server's shutdown by about one slice.
    while (!stopping_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The script runs on the worker threads, so state it shares between connections needs its own
// locking.
RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error("could not bind a raw HTTP server");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms limit brings the loop back to stopping_ even when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

RawHttpServer::~RawHttpServer() {
    stopping_ = true;
    // The acceptor is joined first, so no worker can be added after the list is taken.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The workers are joined outside the lock, because serve() takes the same mutex to record
        // its request and would otherwise deadlock with this thread.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    ::close(listener_);
}

std::vector<RawRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::serve(int fd) {
    std::string data;
    char buffer[4096];
    // The end of the head may be split over two reads, so the search covers all the data so far
    // and not just the last piece.
    while (data.find("\r\n\r\n") == std::string::npos && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) {
        ::close(fd);
        return;
    }
    RawRequest request;
    std::string head = data.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto space = first.find(' ');
    request.method = first.substr(0, space);
    // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, so 10 - 3 - 1 = 6 characters are taken from position 4: "/a?b=1".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto next = head.find("\r\n", at);
        // The last header line has no line break of its own, as the head was cut just before the
        // blank line.
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // The parameter is unsigned char because tolower is undefined for negative values,
            // which a plain char can hold.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(name, value);
        }
        at = next + 2;
    }
    // Bytes that arrived together with the head already belong to the body; 4 is the length of the
    // blank-line marker.
    request.body = data.substr(end + 4);
    std::size_t wanted = 0;
    if (auto length = request.header("content-length"); !length.empty()) wanted = std::stoul(length);
    while (request.body.size() < wanted && !stopping_) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the script runs, so a test can see the request while its reply is still
        // stalled. The lock ends here, leaving other connections free during the script.
        requests_.push_back(request);
    }
    RawConnection connection(fd, stopping_);
    script_(request, connection);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

std::string RawHttpServer::reply(int status, const std::string& reason, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // The length comes from the body given. To announce a different one, a script writes its own
    // head through send().
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

}  // namespace zt_test
