/*
 * Appends log records as text lines to a file, for one thread only. The constructor opens the file
 * before registering the sink, so a failed open throws with nothing registered. After that,
 * Logger::write calls the sink under the core's mutex.
 */
#include "support/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::logging {

namespace {

UniqueFd open_log(const std::string& path) {
    // O_APPEND places each write at the current end of the file, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) throw_os_error(errno, path);
    return fd;
}

}  // namespace

struct LogFile::Sink : logging::Sink {
    explicit Sink(UniqueFd descriptor) : fd(std::move(descriptor)) {}
    UniqueFd fd;
    std::thread::id owner = std::this_thread::get_id();  // sinks run on the thread that logs
    void write(const Record& record) override {
        if (std::this_thread::get_id() != owner) return;
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::string line = std::string(stamp) + " [" + record.logger + "] " + text::ascii_upper(to_string(record.level)) + ": " +
                           record.message + "\n";
        std::string_view rest = line;
        // One write may take only part of the line: if 50 of 80 bytes go out, the loop sends the
        // remaining 30.
        while (!rest.empty()) {
            ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a full disk loses log lines, not the crawl
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

LogFile::LogFile(const std::string& path, Level threshold)
    : sink_([&] {
          auto sink = std::make_shared<Sink>(open_log(path));
          sink->threshold = threshold;
          return sink;
      }()),
      registration_(sink_) {}

// registration_ is declared after sink_, so it is destroyed first and the sink is unregistered
// before its descriptor can close.
LogFile::~LogFile() = default;

}  // namespace zanth_tessel::logging
