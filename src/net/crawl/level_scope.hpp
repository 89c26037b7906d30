#pragma once
// The crawl's LOG_LEVEL applied to the spider's logger (the crawl's own log) while it runs.
#include "support/logger.hpp"
#include "support/value.hpp"

namespace zanth_tessel::net::crawl {

// LOG_LEVEL as the logging module takes it: a level name or a number. ValueError for an unknown
// name.
logging::Level log_level_from(const Value& value);

class LevelScope {
public:
    LevelScope(logging::Logger& logger, logging::Level level) : logger_(logger), saved_(logger.level()) {
        logger_.set_level(level);
    }
    ~LevelScope() { logger_.set_level(saved_); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    logging::Logger& logger_;
    logging::Level saved_;
};

}  // namespace zanth_tessel::net::crawl
