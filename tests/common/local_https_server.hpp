#pragma once
// LocalHttpsServer: a cpp-httplib TLS server on 127.0.0.1 and a free port, serving on its own
// thread until destroyed, with the certificate and key files given (see TestCertificates).
// Tests add their handlers to server() before calling start().
#include <string>
#include <thread>

#include <httplib.h>

#include "common/listen_thread.hpp"

namespace zt_test {

class LocalHttpsServer {
public:
    LocalHttpsServer(const std::string& certificate_file, const std::string& key_file);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    httplib::SSLServer& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    ListenThread listener_;
};

}  // namespace zt_test
