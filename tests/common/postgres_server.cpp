/*
 * Builds a throwaway database cluster in the constructor, one step after another: check the
 * binaries, make the folder, hand it over if root, run initdb, run pg_ctl start. The first step
 * that fails writes its cause to reason_ and returns with started_ still false. The programs are
 * launched through run(), which relies on folder_ and as_nobody_ being set beforehand. The
 * destructor undoes whatever was reached.
 */
#include "common/postgres_server.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/free_port.hpp"
#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"
#include "support/errors.hpp"
#include "support/process.hpp"

namespace zt_test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

}  // namespace

// Runs a server program, as "nobody" when we are root (the server refuses to run as root), with
// its output appended to the folder's log.
int PostgresServer::run(const std::vector<std::string>& argv) {
    zanth_tessel::ProcessOptions options;
    // setpriv changes user and group and then executes the rest of its arguments, so argv is
    // appended after this prefix and runs unchanged.
    if (as_nobody_) {
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) return -1;
        options.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                        "--regid=" + std::to_string(pw->pw_gid), "--clear-groups"};
    }
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    options.timeout = std::chrono::minutes(5);
    zanth_tessel::ProcessResult result;
    try {
        result = zanth_tessel::run_process(std::move(options));
    } catch (const std::exception& e) {
        // A program that could not be launched leaves its message in the log too, next to the
        // output of those that ran.
        result.stderr_text = std::string(e.what()) + "\n";
    }
    std::ofstream(folder_ + "/setup.log", std::ios::app) << result.stdout_text << result.stderr_text;
    return result.exit_code;
}

PostgresServer::PostgresServer() {
    // Checked before the folder is made, so a machine without the server has nothing to clean up.
    if (::access((std::string(kBin) + "initdb").c_str(), X_OK) != 0) {
        reason_ = "PostgreSQL 15 server binaries are not installed";
        return;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zt-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        reason_ = "cannot create a temporary folder";
        return;
    }
    // Set only once the folder exists, since the destructor deletes whatever folder_ names.
    folder_ = pattern;
    as_nobody_ = ::geteuid() == 0;
    if (as_nobody_) {
        const passwd* pw = ::getpwnam("nobody");
        // mkdtemp gives access to the owner alone, so without the change of owner initdb could not
        // create its data folder as nobody.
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
    // With -w the call returns once the server accepts connections or the 30 seconds of -t are
    // over.
    if (run({std::string(kBin) + "pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-o", options, "-w", "-t", "30",
             "start"}) != 0) {
        reason_ = "pg_ctl start failed (see " + folder_ + "/server.log)";
        return;
    }
    started_ = true;
}

PostgresServer::~PostgresServer() {
    // The server has to be down before its files are removed. An immediate stop skips the shutdown
    // checkpoint, which data about to be deleted does not need.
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
    // The counter separates databases of one server object: process 412 gets zt_test_412_1, then
    // zt_test_412_2.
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
