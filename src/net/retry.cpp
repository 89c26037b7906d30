#include "net/retry.hpp"

#include <algorithm>
#include <cmath>

#include "net/http_errors.hpp"

namespace zanth_tessel::net {

double backoff_bound(const RetryPolicy& policy, int attempt) {
    double bound = policy.base_delay * std::pow(2.0, std::max(0, attempt - 1));
    return std::min(policy.max_delay, bound);
}

bool is_transient_http_error(const std::exception& error) {
    if (dynamic_cast<const TransportError*>(&error) || dynamic_cast<const TimeoutException*>(&error))
        return true;
    if (const auto* status = dynamic_cast<const HTTPStatusError*>(&error)) {
        long s = status->status();
        return s == 408 || s == 429 || s >= 500;
    }
    return false;
}

}  // namespace zanth_tessel::net
