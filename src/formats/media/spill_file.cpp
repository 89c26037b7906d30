/*
 * Keeps bytes in a temporary file that has no name once the constructor returns, so fd_ is what
 * keeps the data reachable. append writes at the descriptor's own position, while read passes an
 * explicit offset through pread and leaves that position alone, so appends can go on after a read.
 */
#include "formats/media/spill_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::media {

SpillFile::SpillFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-audio-XXXXXX").string();
    fd_ = UniqueFd(::mkstemp(pattern.data()));
    if (!fd_) throw OSError("cannot create a temporary audio file");
    ::unlink(pattern.c_str());
}

void SpillFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw OSError("cannot write the temporary audio file");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SpillFile::read(char* into, std::size_t size, off_t at) const {
    while (size > 0) {
        const ssize_t n = ::pread(fd_.get(), into, size, at);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is the end of the file: the range asked for goes past what was appended.
        if (n <= 0) throw OSError("cannot read the temporary audio file");
        into += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
}

}  // namespace zanth_tessel::media
