#pragma once
// Document: one PDF file opened through MuPDF, read a page at a time.
//
// Opening fails with a clear exception naming the file: OSError kinds for a file that cannot be
// opened, ValueError for one that is not a PDF, is damaged beyond repair or is encrypted with a
// password. A damaged page fails alone: reading it reports the damage in PageContent::error.
// Each page is loaded, read and released before the next, so memory stays flat.
#include <memory>
#include <string>

#include "formats/pdf/context.hpp"
#include "formats/pdf/font_reading_cache.hpp"
#include "formats/pdf/page_content.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

// fz_load_page for page `index` of `doc`, failing as it does (by MuPDF's longjmp: call it inside
// fz_try). With the page map loaded (Document loads it), MuPDF's lookup keeps a reference to the
// page object that nothing releases, so the object would outlive the document; it is given back.
fz_page* load_pdf_page(fz_context* ctx, pdf_document* doc, int index);

// The length of the document's cross-reference table (object numbers stay below it); -1 on error.
int xref_length(fz_context* ctx, pdf_document* doc);

class Document {
public:
    explicit Document(std::string path);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& path() const { return path_; }
    // The pages the file holds, at most as many as its page tree claims (a file may claim a
    // billion pages and hold three).
    int page_count() const { return page_count_; }
    // The page count the page tree claims (its root's /Count).
    int claimed_page_count() const { return claimed_page_count_; }
    // For a file that claims more pages than it holds, the warning the loaders give once:
    // "PDF file '<path>' claims N pages but holds M; only those are read"; else "".
    std::string missing_pages_warning() const;
    // MuPDF had to rebuild the file's cross-reference table (a truncated or damaged file): its
    // pages may be missing or incomplete.
    bool repaired() const;

    // Characters and paths of the page at `index` (from 0), in the page frame: origin at the
    // lower-left corner of the MediaBox as rotated by /Rotate. A page that cannot be read
    // completely has `error` set and keeps what was interpreted before the damage; IndexError
    // for an index out of range.
    PageContent read_page(int index);

    // The same page without its characters: only `paths` is filled. It costs a fraction of
    // read_page and fails alike, so a caller that needs characters only on some pages (a page
    // with no ruling holds no table) can look at the paths first.
    PageContent read_paths(int index);

    // For readers of other page data on the same open file.
    Context& context() { return context_; }
    pdf_document* handle() const { return doc_; }

private:
    PageContent read(int index, bool with_chars);
    [[noreturn]] void fail(const std::string& what) const;
    void drop();

    std::string path_;
    Context context_;
    pdf_document* doc_ = nullptr;
    int page_count_ = 0;
    int claimed_page_count_ = 0;
    bool page_map_loaded_ = false;
    bool repaired_ = false;
    FontReadingCache font_readings_;  // for every page's characters
    // Pages of one document hold about as many characters as the one before: room for that many
    // is made at once rather than by doubling, at most kMaxCharsHint (7 MB of characters).
    static constexpr size_t kMaxCharsHint = 65536;
    size_t chars_hint_ = 0;
};

}  // namespace zanth_tessel::formats::pdf
