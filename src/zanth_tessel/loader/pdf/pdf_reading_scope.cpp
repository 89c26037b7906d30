/*
 * Keeps a per-thread pointer to the readings of the outermost scope; a nested scope finds it set,
 * owns nothing and leaves it alone.
 */
#include "zanth_tessel/loader/pdf/pdf_reading_scope.hpp"

#include <sys/stat.h>

#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace zanth_tessel::loader {

namespace {
// Each thread has its own readings: MuPDF documents serve one thread.
thread_local PDFReadingScope::Shared* t_shared = nullptr;
}  // namespace

bool identify(const std::string& path, FileIdentity& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    out = {path, st.st_dev, st.st_ino, st.st_size,
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

PDFReadingScope::PDFReadingScope(bool record_words) {
    if (t_shared != nullptr) return;
    owned_ = std::make_unique<Shared>();
    owned_->record_words = record_words;
    t_shared = owned_.get();
}

PDFReadingScope::~PDFReadingScope() {
    // Only the owning scope clears the pointer, before its readings are destroyed.
    if (owned_ != nullptr) t_shared = nullptr;
}

PDFReadingScope::Shared* PDFReadingScope::current() { return t_shared; }

}  // namespace zanth_tessel::loader
