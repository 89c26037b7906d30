/*
 * Reads whole files or their heads, replaces files atomically and answers questions about paths.
 * Reading opens first and then judges the descriptor, so the file checked is the file read, while
 * require_regular_file looks at the path before it tries to open it. System failures there leave
 * as OSError kinds, worded by throw_os_error or by throw_python_os_error, which also attaches the
 * path. The stamps and the yes-or-no queries throw nothing for a failed stat: they answer nullopt
 * or false.
 */
#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::fs {
namespace {

// The name extends the target's own, as in "a.txt.00beef.tmp", so both lie in one folder and the
// final rename stays within it. The suffix takes 11 characters and a null.
std::string temporary_name_for(const std::string& path) {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFF);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x.tmp", digits(device));
    return path + suffix;
}

const char* special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

[[noreturn]] void throw_not_regular(mode_t mode, const std::string& path) {
    throw OSError(std::string("Not a regular file (") + special_kind(mode) + "): " + py::repr(path));
}

}  // namespace

// The path goes into the message and, unlike in throw_os_error, into the exception's filename
// field.
void throw_python_os_error(int err, const std::string& path) {
    std::string message = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py::repr(path);
    switch (err) {
        case ENOENT: throw SystemFailure<FileNotFoundError>(message, err, path);
        case EACCES:
        case EPERM: throw SystemFailure<PermissionError>(message, err, path);
        case EISDIR: throw SystemFailure<IsADirectoryError>(message, err, path);
        case ENOTDIR: throw SystemFailure<NotADirectoryError>(message, err, path);
        default: throw SystemFailure<OSError>(message, err, path);
    }
}

void require_regular_file(const std::string& path) {
    // c_str() would end at the null byte, and stat would then look at a different, shorter path.
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_python_os_error(errno, path);
    // stat succeeded, so errno says nothing here and the error number is supplied by hand.
    if (S_ISDIR(st.st_mode)) throw_python_os_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw_not_regular(st.st_mode, path);
    // Readable: a regular file opens at once, and O_NONBLOCK keeps it so should it have been
    // replaced by a FIFO since the look above.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw_python_os_error(errno, path);
}

namespace {

// Up to `limit` bytes of the regular file at `path`; `unsized_limit` bounds a file that reports
// a size of 0 (OSError past it).
std::string read_file_up_to(const std::string& path, std::size_t limit, std::size_t unsized_limit) {
    // Non-blocking, so that a FIFO is refused below rather than waited on.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw_os_error(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw_not_regular(st.st_mode, path);
    // Files such as those in /proc report 0 yet hold data, so 0 means "unknown", not "empty". The
    // loop reads to the end either way, and a truly empty file gives an empty string.
    const bool unsized = st.st_size == 0;
    std::string content;
    // The size only guides the reservation, capped by `limit` so that the head of a huge file
    // stays cheap.
    if (!unsized) content.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
    char buffer[1 << 16];
    while (content.size() < limit) {
        ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - content.size()));
        if (n < 0) {
            // A signal came before any byte was read; nothing is lost by trying again.
            if (errno == EINTR) continue;
            throw_os_error(errno, path);
        }
        if (n == 0) break;
        // Checked before the append, so the content never grows past the bound.
        if (unsized && content.size() + static_cast<std::size_t>(n) > unsized_limit)
            throw OSError(py::repr(path) + " reports no size and holds more than " + std::to_string(unsized_limit) +
                          " bytes, the limit for such a file");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace

std::string read_file(const std::string& path) {
    return read_file_up_to(path, std::string().max_size(), kMaxUnsizedFileBytes);
}

std::string read_head(const std::string& path, std::size_t size) {
    // The bound for unsized files is never below `size`, and the loop stops at `size`, so a head
    // is cut short there rather than refused.
    return read_file_up_to(path, size, std::max(size, kMaxUnsizedFileBytes));
}

void write_file_atomic(const std::string& path, std::string_view content) {
    std::string temporary = temporary_name_for(path);
    // O_EXCL makes the open fail if the temporary name is taken, so another writer's file is never
    // overwritten. Errors name the target, which the caller knows, not the temporary file.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw_os_error(errno, path);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because unlink may change errno.
            int err = errno;
            ::unlink(temporary.c_str());
            throw_os_error(err, path);
        }
        // write may take fewer bytes than offered; the loop goes on with the rest.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Closing comes first because it can still report a failed write, and the rename is then
    // skipped. Until the rename succeeds, the target keeps its old content.
    if (fd.close() != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw_os_error(err, path);
    }
}

namespace {

// Device and inode tell a replaced file from the old one, size and time a changed one. The time is
// in nanoseconds: 2 s and 5 ns give 2000000005.
FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

// stat follows symbolic links, so the stamp is that of the file a link leads to.
std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

// Stamps the open file itself, even if its path has since come to name another.
std::optional<FileStamp> file_stamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stamp_of(st);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as missing, since stat follows it.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "a/b.txt" gives "b.txt", a name without a slash comes back whole, and "a/" gives an empty
// string.
std::string base_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "." and ".." are refused only as whole names, so "a..b" passes; without a slash it cannot leave
// the folder.
void check_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw ValueError("file name must stay inside its folder: '" + std::string(name) + "'");
    }
}

}  // namespace zanth_tessel::fs
