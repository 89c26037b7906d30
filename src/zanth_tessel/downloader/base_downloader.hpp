#pragma once
#include <string>
#include <vector>

#include "support/kwargs.hpp"
#include "zanth_tessel/utils/component.hpp"

namespace zanth_tessel::net {
struct TransferLimits;
}

namespace zanth_tessel::downloader {

// A downloader downloads documents into a directory so that later jobs can process them.
class BaseDownloader : public Component {
public:
    // Returns the paths of the files downloaded into `output`; empty when nothing was.
    virtual std::vector<std::string> download(const std::string& source, const std::string& output,
                                              const Kwargs& kwargs = {}) = 0;
};

// The limits an HTTP transfer runs under, for settings(): "connect_timeout", "timeout" (the whole
// transfer), "idle_timeout", "min_rate" (bytes a second) and "rate_window" (seconds); null: none.
Value transfer_limits_settings(const net::TransferLimits& limits);

}  // namespace zanth_tessel::downloader
