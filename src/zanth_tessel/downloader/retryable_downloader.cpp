#include "zanth_tessel/downloader/retryable_downloader.hpp"

#include <filesystem>
#include <random>

#include "net/requests_errors.hpp"
#include "net/retry.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace zanth_tessel::downloader {

namespace {

constexpr double kMaxRetryAfter = 120.0;  // seconds: urllib3's cap on a Retry-After

zanth_core::RetryConfig resolve(const RetryConfigArg& arg, std::vector<zanth_core::ExceptionKind> kinds) {
    zanth_core::RetryConfig config;
    if (std::holds_alternative<std::monostate>(arg)) {
        config = zanth_core::RetryConfig::model_validate(
            Value{{"max_retries", retryable_downloader::DEFAULT_MAX_RETRIES},
                  {"base_delay", 1.0},
                  {"max_delay", 10.0},
                  {"jitter", true},
                  {"timeout", nullptr}});
    } else if (const auto* map = std::get_if<Value>(&arg)) {
        if (map->is_null()) return resolve(std::monostate{}, std::move(kinds));
        if (!map->is_object()) throw TypeError("retry_config must be a RetryConfig, a mapping or None");
        Value copy = *map;
        copy.erase("retry_on_exceptions");  // the class decides which kinds are retried
        config = zanth_core::RetryConfig::model_validate(copy);
    } else {
        config = std::get<zanth_core::RetryConfig>(arg);
    }
    config.retry_on_exceptions = std::move(kinds);
    return config;
}

}  // namespace

RetryableDownloader::RetryableDownloader(const RetryConfigArg& retry_config,
                                         std::vector<zanth_core::ExceptionKind> network_kinds,
                                         const std::string& logger_name)
    : logger_(zanth_core::LoggerManager().get_logger(logger_name)),
      retry_config_(resolve(retry_config, std::move(network_kinds))) {}

bool RetryableDownloader::matches_network_kind(const std::exception& error) const {
    for (const auto& kind : retry_config_.retry_on_exceptions)
        if (kind.matches && kind.matches(error)) return true;
    return false;
}

bool RetryableDownloader::should_retry(const std::exception& error) const { return matches_network_kind(error); }

net::RetryPolicy RetryableDownloader::policy() const {
    zanth_core::RetryConfig config = retry_config_;
    net::RetryPolicy p;
    p.max_attempts = config.max_retries + 1;
    p.retry_on = [this](const std::exception& e) { return should_retry(e); };
    auto random = random_;
    if (!random) {
        auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
        random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
    p.wait = [config, random](int attempt) {
        if (config.jitter) return net::wait_exponential_jitter(config.base_delay, config.max_delay, attempt, random());
        return net::wait_exponential(config.base_delay, config.max_delay, attempt);
    };
    // A 429 or 503 that names when to come back is waited for, as urllib3 does (at most 120 s).
    p.asked_wait = [](const std::exception& e) {
        const auto* status = dynamic_cast<const net::requests::HTTPError*>(&e);
        if (!status || (status->status() != 429 && status->status() != 503)) return -1.0;
        return std::min(net::retry_after_seconds(status->response().header("retry-after")), kMaxRetryAfter);
    };
    int total = p.max_attempts;
    auto logger = logger_;
    p.on_retry = [logger, total](int attempt, const std::exception& error, double wait) {
        logger->warning("Request failed on attempt %s/%s. Retrying in %.2fs. Error: %s", std::to_string(attempt), std::to_string(total), wait,
                        error.what());
    };
    p.sleep = sleep_;
    return p;
}

void RetryableDownloader::cleanup_file_on_error(const std::string& path) const {
    if (!std::filesystem::exists(path)) return;
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec)
        logger_->warning("Failed to clean up file %s: %s", path, ec.message());
}

std::string RetryableDownloader::save_json_payload(const Value& payload, const std::string& output,
                                                   const std::string& name) const {
    std::filesystem::create_directories(output);
    std::string path = join_normalised(output, name);
    try {
        json::DumpOptions options;
        options.indent = 2;
        fs::write_file_atomic(path, json::dumps(payload, options));
    } catch (...) {
        cleanup_file_on_error(path);
        throw;
    }
    logger_->info("Successfully downloaded data to %s", path);
    return path;
}

Value RetryableDownloader::settings() const {
    Value kinds = Value::array();
    for (const auto& kind : retry_config_.retry_on_exceptions) kinds.push_back(kind.name);
    Value dump = retry_config_.model_dump();
    dump["retry_on_exceptions"] = kinds;
    return Value{{"retry_config", dump}};
}

std::string join_normalised(const std::string& directory, const std::string& name) {
    std::string out;
    bool absolute = !directory.empty() && directory.front() == '/';
    std::size_t at = 0;
    while (at <= directory.size()) {
        auto next = directory.find('/', at);
        if (next == std::string::npos) next = directory.size();
        std::string part = directory.substr(at, next - at);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        at = next + 1;
    }
    if (absolute) out.insert(out.begin(), '/');
    if (out.empty()) return name;
    if (out == "/") return "/" + name;
    return out + "/" + name;
}

}  // namespace zanth_tessel::downloader
