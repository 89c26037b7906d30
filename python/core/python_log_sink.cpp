#include "core/python_log_sink.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "support/logger.hpp"

namespace zt_py {
namespace {

namespace py = pybind11;
namespace logging = zanth_tessel::logging;

// The records waiting are bounded: a library thread that logs for minutes while Python never
// takes them (no call running) cannot grow the queue without end. Past the bound the oldest
// stay and later ones are counted, and the count is logged when the queue is taken.
constexpr std::size_t kMaxWaiting = 100000;

class QueueSink : public logging::Sink {
public:
    void write(const logging::Record& record) override {
        std::lock_guard lock(mutex_);
        if (records_.size() >= kMaxWaiting) {
            ++dropped_;
        } else {
            records_.push_back(record);
        }
        waiting_.store(true, std::memory_order_release);
    }

    bool waiting() const { return waiting_.load(std::memory_order_acquire); }

    std::vector<logging::Record> take(std::size_t& dropped) {
        std::lock_guard lock(mutex_);
        waiting_.store(false, std::memory_order_relaxed);
        dropped = std::exchange(dropped_, 0);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<logging::Record> records_;
    std::size_t dropped_ = 0;
    std::atomic<bool> waiting_{false};
};

// Standard error stays silent: the module writes nothing there itself.
class DiscardSink : public logging::Sink {
public:
    void write(const logging::Record&) override {}
};

// Installed once and kept for the life of the process (a library thread may log up to its end).
struct Installation {
    std::shared_ptr<QueueSink> queue = std::make_shared<QueueSink>();
    logging::SinkRegistration registration{queue};
    logging::ConsoleReplacement console{std::make_shared<DiscardSink>()};
};

Installation*& installation() {
    static Installation* installed = nullptr;
    return installed;
}

int python_level(logging::Level level) {
    switch (level) {
        case logging::Level::debug: return 10;
        case logging::Level::info: return 20;
        case logging::Level::warning: return 30;
        case logging::Level::error: return 40;
    }
    return 20;
}

}  // namespace

void install_python_log_sink() {
    if (!installation()) installation() = std::make_unique<Installation>().release();
}

bool log_records_waiting() { return installation() && installation()->queue->waiting(); }

void forward_log_records() {
    if (!log_records_waiting()) return;
    std::size_t dropped = 0;
    const std::vector<logging::Record> records = installation()->queue->take(dropped);
    // A failing handler of the host must not turn a finished call into a failure: logging's own
    // rule (Handler.handleError) applies inside it; anything else is reported as unraisable.
    py::error_scope keep_pending_error;
    try {
        py::object get_logger = py::module_::import("logging").attr("getLogger");
        for (const logging::Record& record : records) {
            py::object logger = get_logger(record.logger);
            const int level = python_level(record.level);
            if (logger.attr("isEnabledFor")(level).cast<bool>()) logger.attr("log")(level, "%s", record.message);
        }
        if (dropped)
            get_logger("zanth_tessel").attr("warning")("%d log records were dropped while no call could forward them", dropped);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("forwarding the library's log records");
    }
}

}  // namespace zt_py
