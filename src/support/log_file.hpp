#pragma once
// A log file for the life of this object: every record at `threshold` or above that the thread
// which opened it writes (a crawl's own log, not the host's other threads), appended as
// "2024-01-31 12:00:00 [name] WARNING: message". OSError when the file cannot be opened.
#include <memory>
#include <string>

#include "support/logger.hpp"

namespace zanth_tessel::logging {

class LogFile {
public:
    LogFile(const std::string& path, Level threshold);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
    SinkRegistration registration_;
};

}  // namespace zanth_tessel::logging
