#include "net/browser/renderer_memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace zanth_tessel::net::browser {
namespace {

// A /proc file's text; empty when it cannot be read. Read with plain read(2): the file of a
// process that ends meanwhile fails its read (ESRCH), which a stream turns into an exception.
std::string proc_text(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > (1 << 20)) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The children of every thread of `pid` (a process's children hang off the thread that made them).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::istringstream list(proc_text(tasks + "/" + entry->d_name + "/children"));
        for (pid_t child; list >> child;) out.push_back(child);
    }
    ::closedir(dir);
    return out;
}

bool is_renderer(pid_t pid) {
    std::string command = proc_text("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments are NUL-separated, or one line split by spaces once the zygote has renamed the
    // process it forked; the type switch is one of them either way.
    const std::string_view wanted = "--type=renderer";
    for (std::size_t at = command.find(wanted); at != std::string::npos; at = command.find(wanted, at + 1)) {
        std::size_t end = at + wanted.size();
        bool starts = at == 0 || command[at - 1] == '\0' || command[at - 1] == ' ';
        bool ends = end == command.size() || command[end] == '\0' || command[end] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

std::optional<std::size_t> anonymous_resident_bytes(pid_t pid) {
    std::istringstream status(proc_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;  // in kB
    return std::nullopt;
}

}  // namespace

std::vector<RendererMemory> renderer_memory(pid_t browser) {
    std::vector<RendererMemory> out;
    if (browser <= 0) return out;
    std::vector<pid_t> todo = children_of(browser);
    // A bounded walk: Chromium's tree is a few levels deep (browser, zygote, renderers).
    for (std::size_t i = 0; i < todo.size() && i < 4096; ++i) {
        pid_t pid = todo[i];
        if (is_renderer(pid)) {
            if (auto bytes = anonymous_resident_bytes(pid)) out.push_back({pid, *bytes});
            continue;
        }
        for (pid_t child : children_of(pid)) todo.push_back(child);
    }
    return out;
}

}  // namespace zanth_tessel::net::browser
