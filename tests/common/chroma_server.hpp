#pragma once
// ChromaServer: a real Chroma server for one test process, on 127.0.0.1, a free port and a
// data folder of its own. Started on construction (installing tools/chroma first if needed) and
// stopped, with everything it started, on destruction.
#include <sys/types.h>

#include <memory>
#include <string>

#include "common/temp_dir.hpp"
#include "support/process.hpp"

namespace zt_test {

class ChromaServer {
public:
    ChromaServer();
    ~ChromaServer();
    ChromaServer(const ChromaServer&) = delete;
    ChromaServer& operator=(const ChromaServer&) = delete;

    const std::string& url() const { return url_; }
    int port() const { return port_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

private:
    void wait_until_ready();
    void stop();

    TempDir dir_;
    int port_ = 0;
    std::string url_;
    std::unique_ptr<zanth_tessel::Process> process_;
};

// The process's server, started on first use and stopped at exit.
ChromaServer& shared_chroma();

}  // namespace zt_test
