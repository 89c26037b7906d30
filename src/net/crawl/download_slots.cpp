/*
 * Decides when a queued request may start and whether a transfer may take in more bytes. A request
 * joins its host's queue in add, start_ready hands it out once the host has a free place and its
 * delay has passed, and finished frees that place again. observe only moves the delay that later
 * starts read. The byte budget is separate bookkeeping on accounts the caller owns; their
 * addresses sit in holders_, so an account that holds bytes must be released, or the set cleared,
 * before it is destroyed.
 */
#include "net/crawl/download_slots.hpp"

#include <algorithm>

#include "net/crawl/request_text.hpp"

namespace zanth_tessel::net::crawl {

namespace {

DownloadSlots::Clock::duration seconds(double s) {
    return std::chrono::duration_cast<DownloadSlots::Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

DownloadSlots::DownloadSlots(const Settings& settings)
    : per_host_(static_cast<int>(std::max<long long>(1, settings.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8)))),
      download_delay_(settings.get_double("DOWNLOAD_DELAY", 0)),
      autothrottle_(settings.get_bool("AUTOTHROTTLE_ENABLED", false)),
      throttle_start_(settings.get_double("AUTOTHROTTLE_START_DELAY", 5)),
      throttle_max_(settings.get_double("AUTOTHROTTLE_MAX_DELAY", 60)),
      throttle_target_(std::max(0.01, settings.get_double("AUTOTHROTTLE_TARGET_CONCURRENCY", 1))),
      held_max_(static_cast<std::size_t>(std::max<long long>(0, settings.get_int("DOWNLOAD_HELD_BYTES_MAX", 0)))) {}

void DownloadSlots::add(Request request) {
    auto& slot = slots_[host_of(request.url)];
    if (slot.delay == 0) slot.delay = autothrottle_ ? std::max(throttle_start_, download_delay_) : download_delay_;
    slot.queue.push_back(std::move(request));
}

void DownloadSlots::start_ready(const std::function<bool(Request, const std::string& host)>& start) {
    auto now = Clock::now();
    for (auto& [host, slot] : slots_) {
        while (!slot.queue.empty() && slot.active < per_host_ && now >= slot.next_start) {
            Request request = std::move(slot.queue.front());
            slot.queue.pop_front();
            // The next start is set before start is called, so a request that fails to start still
            // uses up the delay; with no delay the loop goes straight on to the next in the queue.
            if (slot.delay > 0) slot.next_start = now + seconds(slot.delay);
            if (!start(std::move(request), host)) continue;
            ++slot.active;
            if (slot.delay > 0) break;
        }
    }
}

void DownloadSlots::finished(const std::string& host) {
    auto slot = slots_.find(host);
    if (slot != slots_.end()) --slot->second.active;
}

void DownloadSlots::observe(const std::string& host, double latency, int status) {
    if (!autothrottle_) return;
    auto found = slots_.find(host);
    if (found == slots_.end()) return;
    Slot& slot = found->second;
    double target = latency / throttle_target_;
    // A slow reply raises the delay at once, a fast one only halves the gap: at delay 5 and target
    // concurrency 1, a latency of 8 gives max(8, 6.5) = 8 and a latency of 1 gives max(1, 3) = 3.
    double next = std::max(target, (slot.delay + target) / 2.0);
    next = std::clamp(next, download_delay_, throttle_max_);
    // An error can come back quickly, so a status other than 200 may raise the delay but not lower
    // it.
    if (status != 200 && next <= slot.delay) return;
    slot.delay = next;
}

std::optional<DownloadSlots::Clock::time_point> DownloadSlots::next_start() const {
    std::optional<Clock::time_point> earliest;
    // Slots at their limit are skipped: they wait for a transfer to end, not for the clock.
    for (const auto& [host, slot] : slots_)
        if (!slot.queue.empty() && slot.active < per_host_ && (!earliest || slot.next_start < *earliest))
            earliest = slot.next_start;
    return earliest;
}

bool DownloadSlots::idle() const {
    return std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.second.queue.empty(); });
}

void DownloadSlots::clear() {
    slots_.clear();
    holders_.clear();
    held_bytes_ = 0;
    paused_count_ = 0;
}

bool DownloadSlots::room_for(const Account& account, std::size_t n) const {
    if (held_bytes_ + n <= held_max_) return true;
    // With nothing held, even a chunk larger than the whole budget is let in, else it could never
    // arrive.
    if (holders_.empty()) return true;
    return holders_.begin()->second == &account;
}

void DownloadSlots::hold(Account& account, std::size_t n) {
    if (account.held == 0) {
        account.order = next_holder_++;
        holders_.emplace(account.order, &account);
    }
    account.held += n;
    held_bytes_ += n;
    peak_held_ = std::max(peak_held_, held_bytes_);
}

void DownloadSlots::pause(Account& account) {
    account.paused = true;
    ++paused_count_;
}

bool DownloadSlots::resume(Account& account) {
    if (!account.paused) return false;
    account.paused = false;
    if (paused_count_ > 0) --paused_count_;  // clear() forgot it already
    return true;
}

bool DownloadSlots::release(Account& account) {
    // After clear() the budget no longer counts what the account held.
    if (account.held > 0 && holders_.erase({account.order, &account}) > 0) held_bytes_ -= account.held;
    account.held = 0;
    resume(account);
    return paused_count_ > 0;
}

}  // namespace zanth_tessel::net::crawl
