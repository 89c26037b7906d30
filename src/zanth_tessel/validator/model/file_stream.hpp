#pragma once
// FileStream: a binary input stream on one open regular file, as a validator input holds it.
// It reads, repositions, reports whether it is closed, closes, and carries the path it was
// opened under. The descriptor is closed when the stream is destroyed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace zanth_tessel::validator {

class FileStream {
public:
    // Opens `path` read-only (close-on-exec, and without blocking so that a FIFO cannot hang the
    // open) and measures it on the open descriptor. FileNotFoundError, PermissionError, ... as
    // Python's open() raises them; IsADirectoryError for a directory; OSError for anything that
    // is not a regular file (a FIFO, a device, a socket), also behind a symbolic link.
    explicit FileStream(std::string path);
    // The open file behind `fd` (a descriptor the caller keeps), opened again through
    // /proc/self/fd, so that this stream's position is its own and the file is the one open there
    // even after its path was replaced or removed. `name` is the path it carries. The same errors
    // as the path constructor.
    static std::unique_ptr<FileStream> of_open_file(int fd, std::string name);
    // `bytes` as a file of their own, in memory (a copy): read as any other, `name` carried.
    static std::unique_ptr<FileStream> of_bytes(std::string_view bytes, std::string name);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Up to `n` bytes from the current position; fewer only at the end of the file.
    // ValueError "read of closed file" once closed.
    std::string read(std::size_t n);
    // As read(), into `buffer`; the number of bytes read.
    std::size_t readinto(char* buffer, std::size_t n);
    // Everything from the current position to the end of the file.
    std::string read_all();
    void seek(std::int64_t offset);
    std::int64_t tell() const;

    bool closed() const { return !fd_; }
    // Closes the descriptor; a second call does nothing.
    void close() noexcept;

    // The path given to the constructor.
    const std::string& name() const { return name_; }
    // The open descriptor, -1 once closed.
    int fd() const { return fd_.get(); }
    // The size fstat reported when the file was opened.
    std::int64_t size() const { return size_; }

private:
    // Takes `fd` (opened without blocking) once it is known to be a regular file.
    FileStream(UniqueFd fd, std::string name);
    void ensure_open() const;

    std::string name_;
    UniqueFd fd_;
    std::int64_t size_ = 0;
};

}  // namespace zanth_tessel::validator
