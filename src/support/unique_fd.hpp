#pragma once
// UniqueFd: the one owner of a POSIX file descriptor in the library. Move-only; the descriptor it
// holds (-1 for none) is closed when the owner is destroyed or reset. close() is called once and
// never retried: on Linux the descriptor is gone even when close fails with EINTR, and a retry
// could close one another thread has just been given.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zanth_tessel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes `fd`; a negative value (a failed open) holds nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }

    // The descriptor, -1 when none is held.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the owner holds nothing afterwards.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes what is held and takes `fd` (-1: nothing). errno is left as it was, so a caller
    // reporting an earlier failure still reads that failure's code. Resetting to the descriptor
    // already held keeps it open.
    void reset(int fd = -1) noexcept {
        if (fd < 0) fd = -1;
        if (fd == fd_) return;
        const int old = std::exchange(fd_, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    // Closes now and returns what close() returned (-1 with errno set on failure, 0 when nothing
    // was held), for a writer that must see a failure the kernel reports only at close. The
    // descriptor is released either way.
    int close() noexcept {
        const int old = release();
        return old < 0 ? 0 : ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace zanth_tessel
