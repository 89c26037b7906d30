#pragma once
// A listening socket on 127.0.0.1 at a free port, for the benchmarks' hand-written servers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

struct LoopbackListener {
    int fd = -1;
    int port = 0;

    LoopbackListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
            if (fd >= 0) close(fd);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    // Wakes a thread blocked in accept(); the socket stays open until destruction.
    void shut() const { shutdown(fd, SHUT_RDWR); }
    ~LoopbackListener() { close(fd); }
};
