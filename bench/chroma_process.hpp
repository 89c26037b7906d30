/*
 * Gives a benchmark the URL of a Chroma server for the lifetime of one object. The constructor
 * either takes the address from the environment or spawns a local server and polls its heartbeat,
 * so url() can be used as soon as construction ends. pid_ and dir_ record what was created here,
 * and the destructor undoes just that.
 */
#pragma once
// A Chroma server for one benchmark program, stopped by its node process's PID. Set ZT_CHROMA_URL
// to use a running server; otherwise one is started from tools/chroma on a port of its own and a
// data folder of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

extern char** environ;

namespace bench {

class ChromaProcess {
public:
    ChromaProcess() {
        if (const char* url = std::getenv("ZT_CHROMA_URL")) {
            url_ = url;
            return;
        }
        std::string root = std::string(ZT_FIXTURES_DIR) + "/../..";
        std::string bin = root + "/tools/chroma/node_modules/.bin/chroma";
        if (access(bin.c_str(), X_OK) != 0) throw std::runtime_error("run scripts/install-chroma first");
        dir_ = std::filesystem::temp_directory_path() / ("zt-bench-chroma-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // Ports run from 20000 to 39999: PID 45678 gives 20000 + 5678 = 25678.
        int port = 20000 + getpid() % 20000;
        url_ = "http://127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {bin, "run", "--path", (dir_ / "data").string(), "--host", "127.0.0.1",
                                         "--port", std::to_string(port)};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change until the spawn, and the
        // list must end in a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = (dir_ / "chroma.log").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Has to follow the open: stderr becomes a copy of stdout, which by now is the log file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("could not start Chroma");
        zanth_tessel::net::HttpClient http;
        // Up to 600 tries with 50 ms between them, about 30 s plus the requests' own time. An
        // exception only means another try.
        for (int i = 0; i < 600; ++i) {
            try {
                if (http.get(url_ + "/api/v2/heartbeat").ok()) return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("Chroma did not start");
    }
    ~ChromaProcess() {
        // pid_ stays -1 for a server taken from the environment, and kill(-1) would signal every
        // process it may reach. Waiting for the exit comes before the server's data folder is
        // removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    ChromaProcess(const ChromaProcess&) = delete;
    ChromaProcess& operator=(const ChromaProcess&) = delete;

    const std::string& url() const { return url_; }

private:
    std::string url_;
    pid_t pid_ = -1;
    std::filesystem::path dir_;
};

}  // namespace bench
