/*
 * Runs one libcurl transfer to its end on a private multi handle, so that a stop request and
 * limits kept here can end it between steps. Each turn of the loop in perform() lets libcurl work
 * and collects a finished result, then checks the stop token, the redirect bound, the idle limit
 * and the least rate before it sleeps. The checks share clocks and counters in the Transfer;
 * note_transfer_progress() runs before them because both time limits stay off until it sets
 * request_sent.
 */
#include "net/http_handle.hpp"

#include <chrono>

#include "support/errors.hpp"

namespace zanth_tessel::net {

namespace http {
namespace {

// Whether the request has gone out (from then on a silence is a read time-out), and whether
// its body is still going out (which counts as activity).
void note_transfer_progress(Transfer& t) {
    curl_off_t uploaded = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (uploaded > t.uploaded) {
        t.uploaded = uploaded;
        t.last_activity = Clock::now();
    }
    if (t.request_sent) return;
    curl_off_t pretransfer = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // A head already seen stands in for a pretransfer time that still reads zero. The idle clock
    // and the first rate window start here, so time spent connecting counts against neither.
    if (pretransfer > 0 || t.head_seen) {
        t.request_sent = true;
        t.last_activity = Clock::now();
        t.window_start = t.last_activity;
        t.window_moved = t.moved();
    }
}

// The body of a redirect libcurl follows never reaches on_body: libcurl's count of it is
// checked against its bound instead.
bool redirect_body_too_large(Transfer& t) {
    if (!t.head.followed_redirect()) return false;
    curl_off_t size = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_SIZE_DOWNLOAD_T, &size);
    if (size <= 0) return false;
    if (static_cast<std::size_t>(size) > t.skipping) {
        t.skipping = static_cast<std::size_t>(size);
        t.last_activity = Clock::now();
    }
    // A body of exactly 1048576 bytes still passes; one byte more ends the transfer.
    if (t.skipping <= ReplyHead::kMaxRedirectBody) return false;
    t.redirect_too_large = true;
    return true;
}

Phase phase_of(const Transfer& t) { return t.body_started ? Phase::reading_body : Phase::awaiting_head; }

bool idle_limit_passed(Transfer& t) {
    if (!t.limits.idle_timeout || !t.request_sent) return false;
    auto idle = std::chrono::duration<double>(Clock::now() - t.last_activity).count();
    if (idle <= *t.limits.idle_timeout) return false;
    t.idle_expired = true;
    t.idle_phase = phase_of(t);
    return true;
}

// The least rate, checked window by window from the moment the request went out.
bool below_least_rate(Transfer& t) {
    if (t.limits.min_rate <= 0 || t.limits.rate_window <= 0 || !t.request_sent) return false;
    auto now = Clock::now();
    if (std::chrono::duration<double>(now - t.window_start).count() < t.limits.rate_window) return false;
    double moved = static_cast<double>(t.moved() - t.window_moved);
    // With min_rate 100 and rate_window 10 a window has to move 1000 bytes: 999 end the transfer,
    // 1000 let the next window start from here.
    if (moved < t.limits.min_rate * t.limits.rate_window) {
        t.too_slow = true;
        t.idle_phase = phase_of(t);
        return true;
    }
    t.window_start = now;
    t.window_moved = t.moved();
    return false;
}

}  // namespace
}  // namespace http

HttpClient::Handle::Handle() : easy_(curl_library().easy_init()), multi_(curl_library().multi_init()) {
    if (!easy_ || !multi_) throw RuntimeError("curl_easy_init failed");
}

void HttpClient::Handle::renew() {
    // Made before the old handle is let go, so a failure leaves easy_ as it was.
    CurlEasy fresh(curl_library().easy_init());
    if (!fresh) throw RuntimeError("curl_easy_init failed");
    easy_ = std::move(fresh);
}

CURLcode HttpClient::Handle::perform(http::Transfer& t) {
    CURLMcode added = curl_library().multi_add_handle(multi_.get(), easy_.get());
    if (added != CURLM_OK) throw RuntimeError(std::string("curl_multi_add_handle: ") + curl_library().multi_strerror(added));
    CURLcode result = CURLE_OK;
    {
        // Its destructor, at the end of this block, waits for a callback running on another
        // thread, so no wakeup comes after the loop. A stop requested before the poll is not lost:
        // the next poll then returns at once.
        std::stop_callback wake(t.stop, [this] { curl_library().multi_wakeup(multi_.get()); });
        bool done = false;
        while (!done) {
            int running = 0;
            CURLMcode mc = curl_library().multi_perform(multi_.get(), &running);
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_library().multi_info_read(multi_.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
                    result = msg->data.result;
                    done = true;
                }
            }
            // Tested before the stop token, so a transfer that finished in this pass keeps its own
            // result.
            if (done) break;
            if (t.stop.stop_requested()) {
                t.cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            http::note_transfer_progress(t);
            if (http::redirect_body_too_large(t)) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (http::idle_limit_passed(t) || http::below_least_rate(t)) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            curl_library().multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr);
        }
    }
    // Each break above leads here: an easy handle still added would make the next multi_add_handle
    // fail.
    curl_library().multi_remove_handle(multi_.get(), easy_.get());
    return result;
}

}  // namespace zanth_tessel::net
