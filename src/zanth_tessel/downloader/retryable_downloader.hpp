#pragma once
// RetryableDownloader: the base of downloaders that ride out transient network failures. The
// retry configuration is resolved once at construction (null, a mapping or a record; the retried
// kinds are always the subclass's own), each network attempt runs through run_with_retry(), and
// a warning is logged before every wait.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_core/retry_config.hpp"
#include "net/retry.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::downloader {

namespace retryable_downloader {
inline constexpr int DEFAULT_MAX_RETRIES = 3;
}

// What a caller may pass as retry_config: nothing, a mapping of field values, or a record.
using RetryConfigArg = std::variant<std::monostate, Value, zanth_core::RetryConfig>;

class RetryableDownloader : public BaseDownloader {
public:
    static constexpr std::array<long, 5> RETRYABLE_HTTP_STATUS_CODES{429, 500, 502, 503, 504};

    const zanth_core::RetryConfig& retry_config() const { return retry_config_; }
    zanth_tessel::logging::Logger& logger() const { return *logger_; }
    // Replaces the waits between attempts (tests); seconds.
    void set_sleep(std::function<void(double)> sleep) { sleep_ = std::move(sleep); }
    // The U(0, 1) draw of the jittered wait (tests).
    void set_random(std::function<double()> random) { random_ = std::move(random); }

    virtual bool should_retry(const std::exception& error) const;
    // Removes `path` if it exists; a failed removal is only logged.
    void cleanup_file_on_error(const std::string& path) const;

    Value settings() const override;

protected:
    RetryableDownloader(const RetryConfigArg& retry_config, std::vector<zanth_core::ExceptionKind> network_kinds,
                        const std::string& logger_name);

    // Runs `attempt` under the executor: max_retries + 1 attempts, tenacity's waits, the last
    // failure rethrown unchanged.
    template <class Operation>
    auto run_with_retry(Operation&& attempt) -> decltype(attempt()) {
        return net::with_retry(policy(), std::forward<Operation>(attempt));
    }
    bool matches_network_kind(const std::exception& error) const;
    // The rule of the HTTP downloaders: an error of kind StatusError (one that carries the reply's
    // status) is retried when its status is one of RETRYABLE_HTTP_STATUS_CODES, any other error
    // when it is of a network kind.
    template <class StatusError>
    bool retries_status_or_network_error(const std::exception& error) const {
        if (const auto* status = dynamic_cast<const StatusError*>(&error))
            return std::ranges::find(RETRYABLE_HTTP_STATUS_CODES, status->status()) != RETRYABLE_HTTP_STATUS_CODES.end();
        return matches_network_kind(error);
    }
    // Writes `payload` as JSON indented by two under `name` in `output` (made when missing) and
    // logs where; a failed write removes what it left. The path as join_normalised() gives it.
    std::string save_json_payload(const Value& payload, const std::string& output, const std::string& name) const;

private:
    net::RetryPolicy policy() const;

    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
    zanth_core::RetryConfig retry_config_;
    std::function<void(double)> sleep_;
    std::function<double()> random_;
};

// The output directory as Python's Path shows it (repeated and trailing separators and "."
// components dropped), joined with `name`; "." gives the bare name.
std::string join_normalised(const std::string& directory, const std::string& name);

}  // namespace zanth_tessel::downloader
