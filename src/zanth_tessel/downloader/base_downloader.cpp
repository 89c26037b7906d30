/*
 * Gives downloaders shared defaults: an empty-result body for the pure virtual download, which a
 * derived class can call by its qualified name, and a settings view of HTTP transfer limits.
 */
#include "zanth_tessel/downloader/base_downloader.hpp"

#include "net/http_client.hpp"

namespace zanth_tessel::downloader {

std::vector<std::string> BaseDownloader::download(const std::string&, const std::string&, const Kwargs&) { return {}; }

Value transfer_limits_settings(const net::TransferLimits& limits) {
    auto optional = [](const std::optional<double>& v) { return v ? Value(*v) : Value(nullptr); };
    // A limit of zero or less means none, so 0 becomes null.
    auto positive = [](double v) { return v > 0 ? Value(v) : Value(nullptr); };
    return Value{{"connect_timeout", limits.connect_timeout},
                 {"timeout", optional(limits.timeout)},
                 {"idle_timeout", optional(limits.idle_timeout)},
                 {"min_rate", positive(limits.min_rate)},
                 {"rate_window", positive(limits.rate_window)}};
}

}  // namespace zanth_tessel::downloader
