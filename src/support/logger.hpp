#pragma once
// The logging core: named loggers with a level each, and the process's sinks (standard error,
// captures, log files). printf-style messages. Every layer logs through it.
//
// One mutex guards the whole state (sinks, the name table, what sinks hold), and sinks write
// only under it, so a process forked while it is held by nobody has a consistent copy:
// `ForkGuard` holds it across a fork and rebuilds the state in the child (docs/support.md).
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "support/format_arg.hpp"

namespace zanth_tessel::logging {

enum class Level { debug, info, warning, error };

std::string_view to_string(Level level);

struct Record {
    std::string logger;
    Level level;
    std::string message;
};

// Receives records; called with the core's mutex held, from any thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    Level threshold = Level::debug;
};

// The per-name state every Logger of that name shares.
struct Channel {
    explicit Channel(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::atomic<Level> level{Level::debug};
};

class Logger {
public:
    // The logger named `name`; every Logger of one name shares its level.
    explicit Logger(const std::string& name);
    virtual ~Logger() = default;

    template <class... Args>
    void debug(std::string_view format, const Args&... args) { log(Level::debug, format, args...); }
    template <class... Args>
    void info(std::string_view format, const Args&... args) { log(Level::info, format, args...); }
    template <class... Args>
    void warning(std::string_view format, const Args&... args) { log(Level::warning, format, args...); }
    template <class... Args>
    void error(std::string_view format, const Args&... args) { log(Level::error, format, args...); }
    // As warning()/error() with exc_info: the message of the exception being handled is appended.
    // Formatted even without arguments ("%%" is one percent sign here).
    template <class... Args>
    void warning_exc(std::string_view format, const Args&... args) { log_exc(Level::warning, format, args...); }
    template <class... Args>
    void error_exc(std::string_view format, const Args&... args) { log_exc(Level::error, format, args...); }

    // Without arguments the format is the message as it stands.
    template <class... Args>
    void log(Level level, std::string_view format, const Args&... args) {
        if (!enabled(level)) return;
        if constexpr (sizeof...(Args) == 0) write(level, std::string(format));
        else write(level, formatted(format, args...));
    }
    void write(Level level, const std::string& message);
    bool enabled(Level level) const { return level >= channel_->level.load(std::memory_order_relaxed); }
    const std::string& name() const { return channel_->name; }
    Level level() const { return channel_->level.load(); }
    void set_level(Level level) { channel_->level.store(level); }

private:
    template <class... Args>
    static std::string formatted(std::string_view format, const Args&... args) {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        return format_printf(format, list);
    }
    template <class... Args>
    void log_exc(Level level, std::string_view format, const Args&... args) {
        if (enabled(level)) write(level, with_exception(formatted(format, args...)));
    }
    static std::string with_exception(std::string message);
    std::shared_ptr<Channel> channel_;
};

// The lowest level that reaches standard error (warning unless changed).
void set_console_level(Level level);

// The standard-error line of a record: "[2024-01-31 12:00:00.123] [name] [warning] message\n".
std::string console_line(const Record& record);

// While it lives, records that pass the standard-error level go to `sink` instead of straight
// to standard error: a program that redraws a status line there, or names the work each line
// belongs to, writes them itself. One at a time; a forked child writes to standard error again.
class ConsoleReplacement {
public:
    explicit ConsoleReplacement(std::shared_ptr<Sink> sink);
    ~ConsoleReplacement();
    ConsoleReplacement(const ConsoleReplacement&) = delete;
    ConsoleReplacement& operator=(const ConsoleReplacement&) = delete;
};

// A sink added for the life of this object.
class SinkRegistration {
public:
    explicit SinkRegistration(std::shared_ptr<Sink> sink);
    ~SinkRegistration();
    SinkRegistration(const SinkRegistration&) = delete;
    SinkRegistration& operator=(const SinkRegistration&) = delete;

private:
    std::shared_ptr<Sink> sink_;
};

// Runs `f` under the core's mutex (a sink's owner reading what the sink collected).
template <class F>
auto with_lock(F&& f) -> decltype(f());
void lock_core();
void unlock_core();

// Holds the core's mutex from construction until a fork is over. In the child, `in_child()`
// rebuilds the state before anything logs: a new mutex, the standard-error sink alone (the
// parent's captures and files are not the child's), loggers keeping their levels. In the parent,
// `in_parent()` (or the destructor) releases the mutex.
class ForkGuard {
public:
    ForkGuard();
    ~ForkGuard();
    ForkGuard(const ForkGuard&) = delete;
    ForkGuard& operator=(const ForkGuard&) = delete;
    void in_parent();
    void in_child();

private:
    bool held_ = true;
};

template <class F>
auto with_lock(F&& f) -> decltype(f()) {
    struct Unlock {
        ~Unlock() { unlock_core(); }
    };
    lock_core();
    Unlock unlock;
    return f();
}

}  // namespace zanth_tessel::logging
