/*
 * Serves HTTPS on loopback: the constructor throws if the certificate or key cannot be used,
 * start() binds before the listener thread runs, and the destructor stops and joins that thread.
 */
#include "common/local_https_server.hpp"

#include <stdexcept>

namespace zt_test {

LocalHttpsServer::LocalHttpsServer(const std::string& certificate_file, const std::string& key_file)
    : server_(certificate_file.c_str(), key_file.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("could not set up a local HTTPS server");
}

void LocalHttpsServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a local HTTPS server");
    listener_.start(server_);
}

LocalHttpsServer::~LocalHttpsServer() {
    listener_.stop(server_);
}

}  // namespace zt_test
