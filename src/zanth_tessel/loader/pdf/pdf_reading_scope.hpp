#pragma once
// PDFReadingScope: while one lives on a thread, the PDF loaders run on that thread share one
// reading per file (see PDFReading). PipelineLoader opens one around its loaders. Scopes nest: an
// inner scope joins the outer one; the readings are released when the outermost one ends.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zanth_tessel::loader {

class PDFReading;

// A file as the sharing recognises it: a changed file is read afresh.
struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// False when the file cannot be looked at.
bool identify(const std::string& path, FileIdentity& out);

class PDFReadingScope {
public:
    // With `record_words`, the first text loader of a file also records what
    // TextInjectPDFPlumberLoader needs of its words (ignored by a scope that joins an outer one).
    explicit PDFReadingScope(bool record_words = false);
    ~PDFReadingScope();
    PDFReadingScope(const PDFReadingScope&) = delete;
    PDFReadingScope& operator=(const PDFReadingScope&) = delete;

    struct Shared {
        std::vector<std::pair<FileIdentity, std::shared_ptr<PDFReading>>> files;  // newest last
        bool record_words = false;
    };
    // The readings shared on this thread; null outside any scope.
    static Shared* current();

private:
    std::unique_ptr<Shared> owned_;  // null for a scope that joined an outer one
};

}  // namespace zanth_tessel::loader
