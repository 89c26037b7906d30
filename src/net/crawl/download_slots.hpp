#pragma once
// The downloader's slots, one per host: the requests waiting for it, how many run, when the next
// may start (DOWNLOAD_DELAY, or the delay auto-throttle adapts to each reply's latency), at most
// CONCURRENT_REQUESTS_PER_DOMAIN at once. Also the budget of response bytes held by transfers
// still receiving (DOWNLOAD_HELD_BYTES_MAX): a transfer past it waits paused, except the oldest
// holder, which may always go on so the crawl never stalls.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "net/crawl/request.hpp"
#include "net/crawl/settings.hpp"

namespace zanth_tessel::net::crawl {

class DownloadSlots {
public:
    using Clock = std::chrono::steady_clock;

    // One transfer's share of the held-bytes budget.
    struct Account {
        std::size_t held = 0;
        std::uint64_t order = 0;  // when it first held bytes
        bool paused = false;
    };

    explicit DownloadSlots(const Settings& settings);

    // Queues a request in its host's slot.
    void add(Request request);
    // Hands each request whose slot may start one now to `start`, which returns false when it
    // could not start it (the slot does not count it as running).
    void start_ready(const std::function<bool(Request, const std::string& host)>& start);
    // A transfer of `host` has ended.
    void finished(const std::string& host);
    // Under auto-throttle, a reply's latency (seconds) and status tune its host's delay.
    void observe(const std::string& host, double latency, int status);
    // The earliest time a waiting request may start, if one waits for time alone.
    std::optional<Clock::time_point> next_start() const;
    bool idle() const;
    void clear();

    // The budget. No limit unless DOWNLOAD_HELD_BYTES_MAX is set.
    bool limited() const { return held_max_ > 0; }
    bool room_for(const Account& account, std::size_t n) const;
    void hold(Account& account, std::size_t n);
    void pause(Account& account);
    // Whether `account` was paused; it no longer is.
    bool resume(Account& account);
    // `account` is done with its bytes; true while other transfers wait paused.
    bool release(Account& account);
    std::size_t peak_held_bytes() const { return peak_held_; }

private:
    struct Slot {
        int active = 0;
        std::deque<Request> queue;
        Clock::time_point next_start{};
        double delay = 0;
    };

    int per_host_;
    double download_delay_;
    bool autothrottle_;
    double throttle_start_, throttle_max_, throttle_target_;
    std::unordered_map<std::string, Slot> slots_;

    std::size_t held_max_;
    std::size_t held_bytes_ = 0;
    std::set<std::pair<std::uint64_t, const Account*>> holders_;  // oldest first
    std::uint64_t next_holder_ = 0;
    std::size_t paused_count_ = 0;
    std::size_t peak_held_ = 0;
};

}  // namespace zanth_tessel::net::crawl
