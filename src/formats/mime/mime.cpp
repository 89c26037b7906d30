/*
 * Finds MIME types by content with libmagic. from_file checks that the path opens, then asks
 * libmagic for the file or, when a regular file reports no size, passes its first bytes to
 * from_buffer. Both use the calling thread's cookie, and a per-thread memo holds the last answer
 * while a DetectionScope is alive.
 */
#include "formats/mime/mime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "formats/mime/magic_library.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/repr.hpp"
#include "support/unique_fd.hpp"

namespace zanth_tessel::mime {
namespace {

struct CookieCloser {
    void operator()(magic_set* cookie) const { magic_library().close(cookie); }
};
using Cookie = std::unique_ptr<magic_set, CookieCloser>;

// The text belongs to the cookie, so it is copied into a string while the cookie is still open.
std::string magic_text(magic_t cookie, const char* fallback) {
    const char* text = magic_library().error(cookie);
    return text != nullptr ? text : fallback;
}

Cookie open_cookie() {
    // MAGIC_ERROR turns a file that cannot be read into a failed call, where libmagic would
    // otherwise return the error text as if it were a type.
    Cookie cookie(magic_library().open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_SYMLINK));
    if (!cookie) throw OSError("libmagic: cannot allocate a cookie");
    if (magic_library().load(cookie.get(), nullptr) != 0)
        throw OSError("libmagic: " + magic_text(cookie.get(), "cannot load the database"));
    return cookie;
}

// The calling thread's cookie; a failed load is retried on the next call.
magic_t thread_cookie() {
    thread_local Cookie cookie;
    if (!cookie) cookie = open_cookie();
    return cookie.get();
}

// Copies the type, since libmagic reuses the cookie's buffer on its next call.
std::string checked(magic_t cookie, const char* type) {
    if (type == nullptr) throw OSError(magic_text(cookie, "libmagic failed"));
    return type;
}

// The answer a DetectionScope keeps: the last path detected on this thread and its type.
struct Remembered {
    int scopes = 0;
    bool valid = false;
    std::string path;
    std::string type;
};

Remembered& remembered() {
    thread_local Remembered memo;
    return memo;
}

// A regular file that reports a size of 0 may hold data all the same (the files under /proc):
// libmagic calls it empty, so its type comes from its first bytes.
constexpr std::size_t kUnsizedHeadBytes = std::size_t{1} << 20;

std::optional<std::string> unsized_file_head(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, as MAGIC_SYMLINK does, so both look at the same file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return std::nullopt;
    std::string head = fs::read_head(path, kUnsizedHeadBytes);
    if (head.empty()) return std::nullopt;
    return head;
}

}  // namespace

DetectionScope::DetectionScope() { ++remembered().scopes; }

DetectionScope::~DetectionScope() {
    Remembered& memo = remembered();
    // Scopes nest: the inner ones leave the memo in place and the outermost clears it.
    if (--memo.scopes == 0) {
        memo.valid = false;
        memo.path.clear();
        memo.type.clear();
    }
}

void ensure_openable(const std::string& path) {
    // c_str() would end at the NUL and a different path would be opened.
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) fs::throw_python_os_error(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fs::throw_python_os_error(errno, path);
    // A read-only open of a directory succeeds, so this case needs its own check.
    if (S_ISDIR(st.st_mode)) fs::throw_python_os_error(EISDIR, path);
}

std::string from_file(const std::string& path) {
    Remembered& memo = remembered();
    // A hit skips the open check too. There is one entry, so asking for A, B, A detects three
    // times.
    if (memo.scopes > 0 && memo.valid && memo.path == path) return memo.type;
    ensure_openable(path);
    std::string type;
    if (auto head = unsized_file_head(path)) {
        type = from_buffer(*head);
    } else {
        magic_t cookie = thread_cookie();
        type = checked(cookie, magic_library().file(cookie, path.c_str()));
    }
    // A failure has thrown before this point, so errors are not remembered.
    if (memo.scopes > 0) {
        memo.path = path;
        memo.type = type;
        memo.valid = true;
    }
    return type;
}

std::string from_buffer(std::string_view bytes) {
    magic_t cookie = thread_cookie();
    return checked(cookie, magic_library().buffer(cookie, bytes.data(), bytes.size()));
}

}  // namespace zanth_tessel::mime
