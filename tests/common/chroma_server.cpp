#include "common/chroma_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/free_port.hpp"

extern char** environ;

namespace zt_test {
namespace {

std::string chroma_dir() { return std::string(ZT_SOURCE_DIR) + "/tools/chroma"; }

void install_if_missing() {
    std::string bin = chroma_dir() + "/node_modules/.bin/chroma";
    if (access(bin.c_str(), X_OK) == 0) return;
    std::string command = "bash '" + std::string(ZT_SOURCE_DIR) + "/scripts/install-chroma' >&2";
    if (std::system(command.c_str()) != 0 || access(bin.c_str(), X_OK) != 0)
        throw std::runtime_error("Chroma is not installed; run scripts/install-deps");
}

}  // namespace

ChromaServer::ChromaServer() {
    install_if_missing();
    port_ = free_port();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    std::string bin = chroma_dir() + "/node_modules/.bin/chroma";
    std::string data = dir_.file("data");
    std::string log = dir_.file("chroma.log");
    std::string port = std::to_string(port_);
    std::vector<std::string> args = {bin, "run", "--path", data, "--host", "127.0.0.1", "--port", port};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The script's "#!/usr/bin/env node" line execs node in place, so this PID is node's own.
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start Chroma: " + std::string(strerror(rc)));
    try {
        wait_until_ready();
    } catch (...) {
        stop();
        throw;
    }
}

ChromaServer::~ChromaServer() { stop(); }

void ChromaServer::wait_until_ready() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(0, 200000);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream in(dir_.file("chroma.log"));
            std::stringstream text;
            text << in.rdbuf();
            throw std::runtime_error("Chroma exited before it was ready:\n" + text.str());
        }
        auto reply = client.Get("/api/v2/heartbeat");
        if (reply && reply->status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("Chroma did not answer its heartbeat within 60 s");
}

void ChromaServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ChromaServer& shared_chroma() {
    static ChromaServer server;
    return server;
}

}  // namespace zt_test
