#include "common/postgres_server.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/free_port.hpp"
#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"
#include "support/errors.hpp"

namespace zt_test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

}  // namespace

// Runs a server program, as "nobody" when we are root, with its output into the folder's log.
int PostgresServer::run(const std::vector<std::string>& argv) {
    const std::string log = folder_ + "/setup.log";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        if (as_nobody_) {
            const passwd* pw = ::getpwnam("nobody");
            if (pw == nullptr || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(126);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PostgresServer::PostgresServer() {
    if (::access((std::string(kBin) + "initdb").c_str(), X_OK) != 0) {
        reason_ = "PostgreSQL 15 server binaries are not installed";
        return;
    }
    char pattern[] = "/tmp/zt-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        reason_ = "cannot create a temporary folder";
        return;
    }
    folder_ = pattern;
    as_nobody_ = ::geteuid() == 0;
    if (as_nobody_) {
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr || ::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            reason_ = "cannot hand the folder to nobody";
            return;
        }
    }
    port_ = free_port();
    const std::string data = folder_ + "/data";
    if (run({std::string(kBin) + "initdb", "-D", data, "-U", user_, "-E", "UTF8", "--auth=trust", "--no-sync",
             "--locale=C.UTF-8"}) != 0) {
        reason_ = "initdb failed (see " + folder_ + "/setup.log)";
        return;
    }
    const std::string options = "-h 127.0.0.1 -p " + std::to_string(port_) + " -k " + folder_ +
                                " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    if (run({std::string(kBin) + "pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-o", options, "-w", "-t", "30",
             "start"}) != 0) {
        reason_ = "pg_ctl start failed (see " + folder_ + "/server.log)";
        return;
    }
    started_ = true;
}

PostgresServer::~PostgresServer() {
    if (started_) run({std::string(kBin) + "pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

PostgresServer& PostgresServer::shared() {
    static PostgresServer server;
    return server;
}

std::string PostgresServer::new_database() {
    const std::string name = "zt_test_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
    const std::string admin = "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/postgres";
    try {
        zanth_datastore::PostgresConnection(admin).execute_script("CREATE DATABASE " + name);
    } catch (const zanth_tessel::RuntimeError&) {
        // The test's own connection to the new database reports what went wrong.
    }
    return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace zt_test
