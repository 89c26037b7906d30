#include "zanth_tessel/wenra_router/json_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "formats/text/text_decoding.hpp"
#include "formats/mime/mime.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::wenra_router::json_source {
namespace {

// The bytes of a regular file; opened non-blocking so that a FIFO put in its place between the
// caller's checks and the open cannot stall the call.
std::string read_regular_file(const std::string& path, fs::FileStamp& stamp) {
    mime::ensure_openable(path);  // Python's errors and texts for what open() refuses
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) throw_os_error(errno, py::repr(path));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw_os_error(errno, py::repr(path));
    if (!S_ISREG(st.st_mode)) throw OSError("Not a regular file: " + py::repr(path));
    stamp = fs::file_stamp(file.get()).value_or(fs::FileStamp{});
    std::string content;
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) content.resize(content.size() + (1 << 16));
        ssize_t n = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, py::repr(path));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // A file that reports no size (under /proc) is read to its end, within the cap.
        if (st.st_size == 0 && filled > fs::kMaxUnsizedFileBytes)
            throw OSError(py::repr(path) + " reports no size and holds more than " +
                          std::to_string(fs::kMaxUnsizedFileBytes) + " bytes, the limit for such a file");
    }
    content.resize(filled);
    return content;
}

}  // namespace

Value load(const std::string& path) { return read(path).value; }

JsonFile read(const std::string& path) {
    JsonFile out;
    out.value = json::loads(text::decode_text(read_regular_file(path, out.stamp), "utf-8"));
    return out;
}

}  // namespace zanth_tessel::wenra_router::json_source
