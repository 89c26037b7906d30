/*
 * Hands out named loggers and sets the console level by forwarding to the logging core, keeping no
 * state here.
 */
#include "platform/zanth_core/logger_manager.hpp"

namespace zanth_core {

std::shared_ptr<zanth_tessel::logging::Logger> LoggerManager::get_logger(const std::string& name) {
    return std::make_shared<zanth_tessel::logging::Logger>(name);
}

void set_console_log_level(LogLevel level) { zanth_tessel::logging::set_console_level(level); }

}  // namespace zanth_core
