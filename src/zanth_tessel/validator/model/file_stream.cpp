#include "zanth_tessel/validator/model/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::validator {

FileStream::FileStream(std::string path) : name_(std::move(path)) {
    if (name_.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    UniqueFd fd(::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) fs::throw_python_os_error(errno, name_);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fs::throw_python_os_error(errno, name_);
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) fs::throw_python_os_error(EISDIR, name_);
        throw OSError("Not a regular file: " + py::repr(name_));
    }
    // Regular files never block; reads then behave as on a plain descriptor.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = std::move(fd);
    size_ = static_cast<std::int64_t>(st.st_size);
}

FileStream::~FileStream() { close(); }

void FileStream::close() noexcept { fd_.reset(); }

void FileStream::ensure_open() const {
    if (!fd_) throw ValueError("read of closed file");
}

std::string FileStream::read(std::size_t n) {
    ensure_open();
    std::string out(n, '\0');
    out.resize(readinto(out.data(), n));
    return out;
}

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
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > here) out.reserve(static_cast<std::size_t>(st.st_size - here));
    for (;;) {
        const std::size_t step = 1 << 16;
        const std::size_t old = out.size();
        out.resize(old + step);
        const ssize_t r = ::read(fd_.get(), out.data() + old, step);
        if (r < 0) {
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
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw_os_error(errno, "seek " + py::repr(name_));
}

std::int64_t FileStream::tell() const {
    ensure_open();
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) throw_os_error(errno, "tell " + py::repr(name_));
    return static_cast<std::int64_t>(at);
}

}  // namespace zanth_tessel::validator
