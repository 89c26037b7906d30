#pragma once
// Stand-in for the core library's logger manager: one named logger per class or module,
// printf-style messages, on the logging core of support/logger. Logs go to standard error; tests
// can capture them with LogCapture.
#include <memory>
#include <string>

#include "support/log_capture.hpp"
#include "support/logger.hpp"

namespace zanth_core {

using LogLevel = zanth_tessel::logging::Level;

class LoggerManager {
public:
    LoggerManager() = default;
    // The logger named `name`; loggers of one name share their state.
    std::shared_ptr<zanth_tessel::logging::Logger> get_logger(const std::string& name);
};

// The lowest level that reaches standard error (warning unless changed); captures see every level.
void set_console_log_level(LogLevel level);

// Collects every record logged while it lives (tests check message texts and levels).
using LogCapture = zanth_tessel::logging::Capture;

}  // namespace zanth_core
