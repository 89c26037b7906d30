#include "common/chroma_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "common/free_port.hpp"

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
    zanth_tessel::ProcessOptions options;
    // The shell only points the server's output at the log and execs it in place: the server
    // writes for as long as it runs, more than a captured pipe nobody reads would hold.
    options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$ZT_CHROMA_LOG\" 2>&1",
                    chroma_dir() + "/node_modules/.bin/chroma", "run", "--path", dir_.file("data"),
                    "--host", "127.0.0.1", "--port", std::to_string(port_)};
    options.env = {{"ZT_CHROMA_LOG", dir_.file("chroma.log")}};
    options.stdout_mode = options.stderr_mode = zanth_tessel::ProcessOutput::discard;
    process_ = std::make_unique<zanth_tessel::Process>(std::move(options));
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
        if (!process_->poll()) {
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

// SIGTERM first, so the server closes its files; whatever is left after five seconds is killed
// with its group when the Process goes.
void ChromaServer::stop() {
    if (!process_) return;
    if (process_->running()) ::kill(process_->pid(), SIGTERM);
    for (int i = 0; i < 100 && process_->poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    process_.reset();
}

ChromaServer& shared_chroma() {
    static ChromaServer server;
    return server;
}

}  // namespace zt_test
