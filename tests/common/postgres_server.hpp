#pragma once
// PostgresServer: a real PostgreSQL 15 server for the tests, in a temporary folder, listening on
// 127.0.0.1 at a free port (and a socket in that folder). initdb refuses to run as root, so as
// root the server runs as "nobody". shared() starts one server per test program, on first use,
// and stops it when the program exits. Each call to new_database() gives a fresh database.
#include <memory>
#include <vector>
#include <string>

namespace zt_test {

class PostgresServer {
public:
    // Empty available() when the server binaries are missing or the start failed (reason()).
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    static PostgresServer& shared();

    bool available() const { return started_; }
    const std::string& reason() const { return reason_; }
    int port() const { return port_; }
    // A new empty database; its libpq URL.
    std::string new_database();

private:
    int run(const std::vector<std::string>& argv);

    std::string folder_;
    std::string user_ = "postgres";
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
    bool as_nobody_ = false;
    std::string reason_;
};

}  // namespace zt_test
