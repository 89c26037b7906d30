#pragma once
// The one libmagic helper: the bare MIME type ("image/png", no charset) of a file or of bytes.
// Each thread keeps its own cookie (libmagic cookies are not thread-safe), loaded on first use.
#include <string>
#include <string_view>

namespace zanth_tessel::mime {

// The MIME type of the file at `path`, from its content; symbolic links are followed.
// The file is opened first (read-only, non-blocking), so a missing file, a directory or an
// unreadable file raises the OSError kind a Python open() raises, with its text
// ("[Errno 21] Is a directory: 'p'"), and a FIFO never blocks. A NUL in the path is a
// ValueError; a libmagic failure is an OSError with libmagic's text.
std::string from_file(const std::string& path);

// Raises what Python's open(path) raises (FileNotFoundError, IsADirectoryError, PermissionError,
// ... with its "[Errno N] text: 'path'" message) without blocking on a FIFO; from_file runs it.
void ensure_openable(const std::string& path);

// The MIME type of `bytes`.
std::string from_buffer(std::string_view bytes);

// While one is alive on a thread, from_file answers a repeated question about the same path
// from the first answer: a caller that runs several checks on one file (the loader router's
// audio, video, text and image checks) opens and detects it once. Nothing outlives the scope.
class DetectionScope {
public:
    DetectionScope();
    ~DetectionScope();
    DetectionScope(const DetectionScope&) = delete;
    DetectionScope& operator=(const DetectionScope&) = delete;
};

}  // namespace zanth_tessel::mime
