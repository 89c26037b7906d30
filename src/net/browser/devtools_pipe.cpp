/*
 * Carries NUL-ended messages to and from the browser over two pipes without blocking. Outgoing
 * text goes from send() into a queue that flush() writes as far as the pipe allows; incoming bytes
 * gather in partial_ until read() finds their NUL. Both keep their place between calls, so a
 * message may cross many of them. The child's ends have to be closed here once the browser runs,
 * or its exit goes unnoticed.
 */
#include "net/browser/devtools_pipe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "net/browser/browser_error.hpp"

namespace zanth_tessel::net::browser {
namespace {

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole program. The
// signal is held back in this thread for the write, and one it caused is taken off again, so
// the failure shows as EPIPE only. No process-wide disposition is touched.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Remembered so that a SIGPIPE which was waiting before this write is left for its owner.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    }
    ~SigpipeGuard() {
        if (broken_ && !was_pending_) {
            timespec zero{0, 0};
            // Takes the signal off before the old mask returns, since unblocking it while pending
            // would deliver it. The zero timeout only polls.
            while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void broken() { broken_ = true; }

private:
    sigset_t pipe_set_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool broken_ = false;
};

// The id of a reply, which the browser writes as the message's first member; -1 when the
// message does not start so.
long long leading_id(const std::string& message) {
    // For example, {"id":42,"result":{}} gives 42 and {"method":"x"} gives -1. At most 12 digits
    // are read, which cannot overflow; a longer number then fails the comma test and gives -1.
    static constexpr std::string_view kPrefix = "{\"id\":";
    if (message.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
    long long id = 0;
    std::size_t i = kPrefix.size();
    for (; i < message.size() && i < kPrefix.size() + 12 && message[i] >= '0' && message[i] <= '9'; ++i)
        id = id * 10 + (message[i] - '0');
    return i > kPrefix.size() && i < message.size() && message[i] == ',' ? id : -1;
}

}  // namespace

DevToolsPipe::DevToolsPipe(std::size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0) throw_os_error(errno, "browser: cannot create a pipe");
    // Each pair goes into its members at once, so a throw from the second pipe2 still releases the
    // first. Only our two ends are made non-blocking below; the browser's stay blocking.
    child_read_.reset(to_browser[0]);
    write_.reset(to_browser[1]);
    if (::pipe2(from_browser, O_CLOEXEC) != 0) throw_os_error(errno, "browser: cannot create a pipe");
    read_.reset(from_browser[0]);
    child_write_.reset(from_browser[1]);
    ::fcntl(read_.get(), F_SETFL, ::fcntl(read_.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(write_.get(), F_SETFL, ::fcntl(write_.get(), F_GETFL) | O_NONBLOCK);
}

DevToolsPipe::~DevToolsPipe() = default;

// While our copy of the write end is open, read() never meets end of file, and while the read end
// is open, flush() never gets EPIPE.
void DevToolsPipe::close_child_ends() {
    child_read_.reset();
    child_write_.reset();
}

void DevToolsPipe::send(std::string message) {
    message.push_back('\0');
    queue_.push_back(std::move(message));
}

bool DevToolsPipe::flush() {
    if (queue_.empty()) return true;
    SigpipeGuard guard;
    while (!queue_.empty()) {
        const std::string& front = queue_.front();
        ssize_t n = ::write(write_.get(), front.data() + queue_offset_, front.size() - queue_offset_);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full pipe is no failure: the rest stays queued, and wants_write() goes on saying
            // so.
            if (errno == EAGAIN) return true;
            if (errno == EPIPE) guard.broken();
            return false;  // the browser is gone
        }
        // A write may take part of a message. Of 100000 bytes with 65536 taken, the next write
        // starts at offset 65536.
        queue_offset_ += static_cast<std::size_t>(n);
        if (queue_offset_ == front.size()) {
            queue_.pop_front();
            queue_offset_ = 0;
        }
    }
    return true;
}

bool DevToolsPipe::read(std::vector<std::string>& out, std::vector<long long>& oversized) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Having drained the pipe is the normal way out. On false, messages already appended
            // to out are still complete.
            return errno == EAGAIN;
        }
        if (n == 0) return false;
        std::size_t start = 0;
        // With "b", NUL, "c" in the buffer and "a" kept from before, "ab" goes out and "c" becomes
        // the new partial message.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            if (buffer[i] != '\0') continue;
            if (skipping_) {
                oversized.push_back(skipped_id_);
                skipping_ = false;
            } else {
                partial_.append(buffer + start, i - start);
                out.push_back(std::move(partial_));
            }
            partial_.clear();
            start = i + 1;
        }
        if (skipping_) continue;
        partial_.append(buffer + start, static_cast<std::size_t>(n) - start);
        if (partial_.size() > max_message_bytes_) {
            skipping_ = true;
            // The id is read before the text is dropped. The swap gives the memory back, which
            // clear() need not do.
            skipped_id_ = leading_id(partial_);
            std::string().swap(partial_);
        }
    }
}

}  // namespace zanth_tessel::net::browser
