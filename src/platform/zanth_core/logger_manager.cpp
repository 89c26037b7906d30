#include "platform/zanth_core/logger_manager.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace zanth_core {
namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warning: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return LogLevel::debug;
        case spdlog::level::info: return LogLevel::info;
        case spdlog::level::warn: return LogLevel::warning;
        default: return LogLevel::error;
    }
}

// Every logger writes through this one sink, so captures see all of them. Created once, never
// replaced: the process-wide logging setup is the one piece of shared state loggers need.
struct SharedSinks {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    SharedSinks() {
        console->set_level(spdlog::level::warn);
        dist->add_sink(console);
    }
};

SharedSinks& shared_sinks() {
    static SharedSinks sinks;
    return sinks;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() { return shared_sinks().dist; }

}  // namespace

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;
    mutable std::mutex records_mutex;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(records_mutex);
        records.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()),
                           from_spdlog(msg.level), std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
};

void set_console_log_level(LogLevel level) { shared_sinks().console->set_level(to_spdlog(level)); }

Logger::Logger(std::shared_ptr<spdlog::logger> impl) : impl_(std::move(impl)) {}

void Logger::write(LogLevel level, const std::string& message) { impl_->log(to_spdlog(level), "{}", message); }

const std::string& Logger::name() const { return impl_->name(); }

std::string Logger::with_exception(std::string message) {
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

std::shared_ptr<Logger> LoggerManager::get_logger(const std::string& name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto existing = spdlog::get(name);
    if (!existing) {
        existing = std::make_shared<spdlog::logger>(name, shared_sink());
        existing->set_level(spdlog::level::debug);
        spdlog::register_logger(existing);
    }
    return std::make_shared<Logger>(existing);
}

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { shared_sink()->add_sink(sink_); }

LogCapture::~LogCapture() { shared_sink()->remove_sink(sink_); }

std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
}

bool LogCapture::contains(LogLevel level, std::string_view text) const {
    for (const auto& record : records())
        if (record.level == level && record.message.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->records_mutex);
    sink_->records.clear();
}

}  // namespace zanth_core
