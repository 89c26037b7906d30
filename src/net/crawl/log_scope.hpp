#pragma once
// A crawl's log settings while it runs: LOG_LEVEL on the spider's logger (the crawl's own log),
// and with LOG_FILE the crawl's records at that level and above also in that file.
#include <optional>

#include "net/crawl/settings.hpp"
#include "support/log_file.hpp"
#include "support/logger.hpp"
#include "support/value.hpp"

namespace zanth_tessel::net::crawl {

// LOG_LEVEL as the logging module takes it: a level name or a number. ValueError for an unknown
// name.
logging::Level log_level_from(const Value& value);

class LogScope {
public:
    LogScope(logging::Logger& logger, const Settings& settings);
    ~LogScope() { logger_.set_level(saved_); }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    logging::Logger& logger_;
    logging::Level saved_;
    std::optional<logging::LogFile> file_;
};

}  // namespace zanth_tessel::net::crawl
