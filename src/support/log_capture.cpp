/*
 * Collects log records in a sink whose vector is guarded by the logging core's mutex:
 * Logger::write appends while holding it, and reads and clears take it through with_lock.
 */
#include "support/log_capture.hpp"

namespace zanth_tessel::logging {

// Written under the core's mutex; read under it too.
struct Capture::Sink : logging::Sink {
    std::vector<Record> records;
    void write(const Record& record) override { records.push_back(record); }
};

Capture::Capture() : sink_(std::make_shared<Sink>()), registration_(sink_) {}

Capture::~Capture() = default;

std::vector<Record> Capture::records() const {
    return with_lock([&] { return sink_->records; });
}

bool Capture::contains(Level level, std::string_view text) const {
    // Searches a copy, so the mutex is free during the comparisons.
    for (const auto& record : records())
        if (record.level == level && record.message.find(text) != std::string::npos) return true;
    return false;
}

void Capture::clear() {
    with_lock([&] { sink_->records.clear(); });
}

}  // namespace zanth_tessel::logging
