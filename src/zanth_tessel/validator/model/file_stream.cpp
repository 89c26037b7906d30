/*
 * Wraps the descriptor of one regular file for the validators. The public constructor,
 * of_open_file() and of_bytes() all end in the private constructor, which checks the file type and
 * records the size before it keeps the descriptor. Reads, seek() and tell() work on the
 * descriptor's own offset with no buffer in between, so each read carries on where the last call
 * left off. Once close() has emptied fd_, they throw ValueError instead of touching a descriptor.
 */
#include "zanth_tessel/validator/model/file_stream.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::validator {

namespace {

// `name` serves errors alone: of_open_file() opens a /proc path, yet a failure is reported under
// the name the caller knows.
UniqueFd opened(const std::string& path, const std::string& name) {
    // open() stops at the first NUL, so without this check "a\0b" would open the file "a".
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) fs::throw_python_os_error(errno, name);
    return fd;
}

}  // namespace

FileStream::FileStream(std::string path) : FileStream(opened(path, path), path) {}

FileStream::FileStream(UniqueFd fd, std::string name) : name_(std::move(name)) {
    // Asking the descriptor rather than the path keeps the check and the later reads on the same
    // file, even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fs::throw_python_os_error(errno, name_);
    if (!S_ISREG(st.st_mode)) {
        // A read-only open of a directory succeeds on Linux, so the error Python gives for it has
        // to be raised here.
        if (S_ISDIR(st.st_mode)) fs::throw_python_os_error(EISDIR, name_);
        throw OSError("Not a regular file: " + py::repr(name_));
    }
    // Regular files never block; reads then behave as on a plain descriptor.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = std::move(fd);
    size_ = static_cast<std::int64_t>(st.st_size);
}

std::unique_ptr<FileStream> FileStream::of_open_file(int fd, std::string name) {
    if (fd < 0) throw ValueError("invalid file descriptor " + std::to_string(fd));
    // opened() borrows `name` for its errors, so `name` may be moved only in the next statement.
    UniqueFd own = opened("/proc/self/fd/" + std::to_string(fd), name);
    return std::unique_ptr<FileStream>(new FileStream(std::move(own), std::move(name)));
}

std::unique_ptr<FileStream> FileStream::of_bytes(std::string_view bytes, std::string name) {
    UniqueFd fd(::memfd_create("zanth_tessel-stream", MFD_CLOEXEC));
    if (!fd) throw_os_error(errno, "a file in memory");
    // write() may take fewer bytes than offered; the loop goes on from `written` until all are
    // stored.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t w = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, "a file in memory");
        }
        written += static_cast<std::size_t>(w);
    }
    // Writing left the offset at the end; without the rewind the first read would return nothing.
    if (::lseek(fd.get(), 0, SEEK_SET) < 0) throw_os_error(errno, "a file in memory");
    return std::unique_ptr<FileStream>(new FileStream(std::move(fd), std::move(name)));
}

FileStream::~FileStream() { close(); }

void FileStream::close() noexcept { fd_.reset(); }

void FileStream::ensure_open() const {
    if (!fd_) throw ValueError("read of closed file");
}

// Allocates all `n` bytes before reading, then cuts the string to what came: read(100) with 30
// bytes left returns 30.
std::string FileStream::read(std::size_t n) {
    ensure_open();
    std::string out(n, '\0');
    out.resize(readinto(out.data(), n));
    return out;
}

// Repeats short reads until `n` bytes are in or read() returns 0 at the end of the file. An error
// after some bytes throws, and the offset has already moved past them.
std::size_t FileStream::readinto(char* buffer, std::size_t n) {
    ensure_open();
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd_.get(), buffer + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, "read " + py::repr(name_));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::string FileStream::read_all() {
    ensure_open();
    struct stat st {};
    std::string out;
    const std::int64_t here = tell();
    // The size is only a hint for reserving memory; the loop runs until read() returns 0, so a
    // file that has grown is still read to its end. The comparison also keeps a position beyond
    // the end from turning into a huge unsigned size.
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > here) out.reserve(static_cast<std::size_t>(st.st_size - here));
    for (;;) {
        const std::size_t step = 1 << 16;
        const std::size_t old = out.size();
        out.resize(old + step);
        const ssize_t r = ::read(fd_.get(), out.data() + old, step);
        if (r < 0) {
            // Drops the zero-filled step before a retry, or it would stay in the result as data.
            out.resize(old);
            if (errno == EINTR) continue;
            throw_os_error(errno, "read " + py::repr(name_));
        }
        out.resize(old + static_cast<std::size_t>(r));
        if (r == 0) break;
    }
    return out;
}

void FileStream::seek(std::int64_t offset) {
    ensure_open();
    if (offset < 0) throw ValueError("negative seek position " + std::to_string(offset));
    // A position beyond the end is accepted; the next read there returns no bytes.
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw_os_error(errno, "seek " + py::repr(name_));
}

std::int64_t FileStream::tell() const {
    ensure_open();
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) throw_os_error(errno, "tell " + py::repr(name_));
    return static_cast<std::int64_t>(at);
}

}  // namespace zanth_tessel::validator
