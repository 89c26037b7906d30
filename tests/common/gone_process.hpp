#pragma once
// The id and start time of a process that has ended and been reaped: what a folder named after a
// killed owner carries.
#include <sys/types.h>

#include <stdexcept>

#include "support/owned_folder.hpp"
#include "support/process.hpp"

namespace zt_test {

struct GoneProcess {
    pid_t pid = 0;
    unsigned long long start = 0;
};

inline GoneProcess gone_process() {
    zanth_tessel::ProcessOptions options;
    options.argv = {"sleep", "600"};
    options.stdout_mode = options.stderr_mode = zanth_tessel::ProcessOutput::discard;
    zanth_tessel::Process child(std::move(options));
    auto start = zanth_tessel::owned_folder::process_start_ticks(child.pid());
    if (!start) throw std::runtime_error("no start time of a running child");
    child.kill();  // reaped too
    return {child.pid(), *start};
}

}  // namespace zt_test
