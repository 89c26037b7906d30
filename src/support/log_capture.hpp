#pragma once
// Collects every record logged while it lives, at every level (tests check texts and levels).
#include <memory>
#include <string_view>
#include <vector>

#include "support/logger.hpp"

namespace zanth_tessel::logging {

class Capture {
public:
    using Record = logging::Record;
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // True when a record at `level` contains `text`.
    bool contains(Level level, std::string_view text) const;
    void clear();

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
    SinkRegistration registration_;
};

}  // namespace zanth_tessel::logging
