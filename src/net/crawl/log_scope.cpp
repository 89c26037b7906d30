/*
 * Applies a crawl's log settings for the lifetime of one object: the constructor saves the
 * logger's level and changes it, and the destructor puts it back.
 */
#include "net/crawl/log_scope.hpp"

#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {

logging::Level log_level_from(const Value& value) {
    if (value.is_number()) {
        double n = value.get<double>();
        // Numbers between two levels round up: 25 becomes warning, and anything above 30 becomes
        // error.
        return n <= 10 ? logging::Level::debug : n <= 20 ? logging::Level::info : n <= 30 ? logging::Level::warning : logging::Level::error;
    }
    std::string name = value.is_string() ? value.get<std::string>() : "";
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "DEBUG" || name == "NOTSET") return logging::Level::debug;
    if (name == "INFO") return logging::Level::info;
    if (name == "WARNING" || name == "WARN") return logging::Level::warning;
    if (name == "ERROR" || name == "CRITICAL") return logging::Level::error;
    throw ValueError("unknown LOG_LEVEL: " + name);
}

LogScope::LogScope(logging::Logger& logger, const Settings& settings) : logger_(logger), saved_(logger.level()) {
    // The level is worked out and the file set up before the logger is touched. If either throws,
    // the destructor does not run, so a level already changed would stay.
    logging::Level level = log_level_from(settings.get("LOG_LEVEL", "DEBUG"));
    if (Value file = settings.get("LOG_FILE", nullptr); file.is_string() && !file.get<std::string>().empty())
        file_.emplace(file.get<std::string>(), level);
    logger_.set_level(level);
}

}  // namespace zanth_tessel::net::crawl
