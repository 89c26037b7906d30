/*
 * Passes each record from a Logger through its channel's level to the registered sinks whose
 * threshold it reaches. One Core holds the channels, the console sink and the sink list behind a
 * single non-recursive mutex, which stays locked while sinks write; a sink that logs an enabled
 * record or registers another sink from write() would lock it twice. ForkGuard takes the same
 * mutex before a fork; afterwards the parent releases it, or the child switches to a fresh Core.
 */
#include "support/logger.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace zanth_tessel::logging {

namespace {

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// console_line() straight to fd 2 (no stdio lock), or to the replacement a program set.
class ConsoleSink : public Sink {
public:
    void write(const Record& record) override {
        // The replacement is read under the core's mutex, which the ConsoleReplacement constructor
        // and destructor also take, so it cannot change during a write.
        if (replacement) return replacement->write(record);
        write_fd(2, console_line(record));
    }
    std::shared_ptr<Sink> replacement;
};

// The process-wide logging state: the one piece of shared state loggers need. Replaced (never
// freed) in a forked child.
struct Core {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Channel>, std::less<>> channels;
    std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
    std::vector<std::shared_ptr<Sink>> sinks;
    Core() {
        console->threshold = Level::warning;
        sinks.push_back(console);
    }
};

std::atomic<Core*>& core_pointer() {
    static std::atomic<Core*> pointer{new Core()};  // lives as long as the process
    return pointer;
}

// The acquire load pairs with the release store in in_child(), so a new Core is seen fully built.
Core& core() { return *core_pointer().load(std::memory_order_acquire); }

std::shared_ptr<Channel> channel_named(const std::string& name) {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    auto it = c.channels.find(name);
    // Lookup and insertion share one lock, so two threads asking for a new name get the same
    // Channel.
    if (it == c.channels.end()) it = c.channels.emplace(name, std::make_shared<Channel>(name)).first;
    return it->second;
}

}  // namespace

std::string_view to_string(Level level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::warning: return "warning";
        case Level::error: return "error";
    }
    return "info";
}

Logger::Logger(const std::string& name) : channel_(channel_named(name)) {}

void Logger::write(Level level, const std::string& message) {
    // Checked before locking, so a disabled level costs no wait on the mutex; log() checks too,
    // but write() can be called directly.
    if (!enabled(level)) return;
    Record record{channel_->name, level, message};
    Core& c = core();
    std::lock_guard lock(c.mutex);
    // With default thresholds an info record reaches a sink at debug but not the console at
    // warning.
    for (const auto& sink : c.sinks)
        if (level >= sink->threshold) sink->write(record);
}

std::string Logger::with_exception(std::string message) {
    // Null outside a catch handler, and then the message is returned unchanged.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message += "\n";
            message += e.what();
        } catch (...) {
            message += "\nunknown exception";
        }
    }
    return message;
}

std::string console_line(const Record& record) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The part below one second: 1706702400123 ms % 1000 gives 123, printed as ".123"; 7 is padded
    // to ".007".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("[{}.{:03d}] [{}] [{}] {}\n", stamp, ms, record.logger, to_string(record.level), record.message);
}

ConsoleReplacement::ConsoleReplacement(std::shared_ptr<Sink> sink) {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    // Only the destination changes: the console's own threshold still decides which records
    // arrive, and the replacement's threshold is not consulted.
    c.console->replacement = std::move(sink);
}

ConsoleReplacement::~ConsoleReplacement() {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    c.console->replacement.reset();
}

void set_console_level(Level level) {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    c.console->threshold = level;
}

SinkRegistration::SinkRegistration(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    c.sinks.push_back(sink_);
}

SinkRegistration::~SinkRegistration() {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    // Matches by pointer. Once the lock is obtained no write is in progress, so the sink receives
    // nothing more through this list.
    c.sinks.erase(std::remove(c.sinks.begin(), c.sinks.end(), sink_), c.sinks.end());
}

void lock_core() { core().mutex.lock(); }
void unlock_core() { core().mutex.unlock(); }

ForkGuard::ForkGuard() { lock_core(); }

ForkGuard::~ForkGuard() {
    // Covers leaving the scope without in_parent() or in_child(), for example when the fork fails.
    if (held_) unlock_core();
}

void ForkGuard::in_parent() {
    if (held_) unlock_core();
    held_ = false;
}

void ForkGuard::in_child() {
    if (!held_) return;
    // Cleared so the destructor does not unlock the fresh Core's mutex, which was never locked.
    held_ = false;
    // The old state is consistent (its mutex was held across the fork) but its mutex and sinks
    // belong to the parent's threads: build a fresh state and leave the old one behind.
    Core& old = core();
    auto fresh = new Core();  // lives as long as the child
    // Copies shared pointers, so existing Logger objects and later ones of the same name still
    // share one Channel.
    fresh->channels = old.channels;
    fresh->console->threshold = old.console->threshold;
    core_pointer().store(fresh, std::memory_order_release);
}

}  // namespace zanth_tessel::logging
