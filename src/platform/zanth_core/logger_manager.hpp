#pragma once
// Stand-in for the core library's logger manager: one named spdlog logger per class or module,
// printf-style messages. Logs go to standard error; tests can capture them with LogCapture.
#include <fmt/printf.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace zanth_core {

enum class LogLevel { debug, info, warning, error };

class Logger {
public:
    explicit Logger(std::shared_ptr<spdlog::logger> impl);

    template <class... Args>
    void debug(std::string_view format, const Args&... args) { log(LogLevel::debug, format, args...); }
    template <class... Args>
    void info(std::string_view format, const Args&... args) { log(LogLevel::info, format, args...); }
    template <class... Args>
    void warning(std::string_view format, const Args&... args) { log(LogLevel::warning, format, args...); }
    template <class... Args>
    void error(std::string_view format, const Args&... args) { log(LogLevel::error, format, args...); }
    // As warning()/error() with exc_info: the message of the exception being handled is appended.
    template <class... Args>
    void warning_exc(std::string_view format, const Args&... args) { write(LogLevel::warning, with_exception(fmt::sprintf(format, args...))); }
    template <class... Args>
    void error_exc(std::string_view format, const Args&... args) { write(LogLevel::error, with_exception(fmt::sprintf(format, args...))); }

    template <class... Args>
    void log(LogLevel level, std::string_view format, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) write(level, std::string(format));
        else write(level, fmt::sprintf(format, args...));
    }
    void write(LogLevel level, const std::string& message);
    const std::string& name() const;

private:
    static std::string with_exception(std::string message);
    std::shared_ptr<spdlog::logger> impl_;
};

class LoggerManager {
public:
    LoggerManager() = default;
    // The logger named `name`, created on first use and shared afterwards.
    std::shared_ptr<Logger> get_logger(const std::string& name);
};

// The lowest level that reaches standard error (warning unless changed); captures see every level.
void set_console_log_level(LogLevel level);

// Collects every record logged while it lives (tests check message texts and levels).
class LogCapture {
public:
    struct Record {
        std::string logger;
        LogLevel level;
        std::string message;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    // True when a record at `level` contains `text`.
    bool contains(LogLevel level, std::string_view text) const;
    void clear();

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace zanth_core
