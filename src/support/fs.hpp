#pragma once
// File helpers shared by every layer: whole-file reads, atomic writes, and the containment check
// for file names that come from outside input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::fs {

// A regular file that reports a size of 0 may still hold data (the files under /proc): it is read
// to its end like any other, up to this many bytes, past which reading it is an OSError.
inline constexpr std::size_t kMaxUnsizedFileBytes = std::size_t{64} << 20;

// The whole content of the regular file at `path` (links followed), read to its end whatever size
// it reports; FileNotFoundError / PermissionError / IsADirectoryError / OSError. A FIFO, a device
// or a socket is refused (OSError, see require_regular_file) before anything is read: reading one
// blocks or never ends.
std::string read_file(const std::string& path);
// The first `size` bytes of the regular file at `path` (all of it when shorter), with the errors
// of read_file.
std::string read_head(const std::string& path, std::size_t size);
// Throws unless `path`, links followed, names a regular file that can be opened for reading, with
// the kind and text Python's open() gives ("[Errno 2] No such file or directory: 'p'",
// "[Errno 21] Is a directory: 'p'", "[Errno 13] Permission denied: 'p'"), and OSError
// "Not a regular file (a named pipe): 'p'" for a FIFO, a device or a socket. Such a file is never
// opened: opening a FIFO blocks, and a device may act on being opened. Every reader of a
// user-named file calls it before opening the file.
void require_regular_file(const std::string& path);
// Throws the OSError kind and text Python's open() gives for errno `err` on `path`
// ("[Errno 2] No such file or directory: 'p'" as FileNotFoundError, and so on).
[[noreturn]] void throw_python_os_error(int err, const std::string& path);
// Writes `content` to a temporary file beside `path` and renames it into place, so a failed
// write never leaves a half-written file. Throws the matching OSError kind.
void write_file_atomic(const std::string& path, std::string_view content);
// One version of a file: its device, inode, size and modification time. A reader that keeps
// what it made of a file compares stamps to know the file has not changed since.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (links followed), or of the open file `fd`; nullopt when it
// cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);
std::optional<FileStamp> file_stamp(int fd);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
bool exists(const std::string& path);
// The last path component ("a/b/c.txt" -> "c.txt").
std::string base_name(std::string_view path);
// Throws ValueError unless `name` is a plain file name that stays inside its folder:
// not empty, not ".", not "..", no path separator, not absolute, no NUL.
void check_plain_file_name(std::string_view name);

}  // namespace zanth_tessel::fs
