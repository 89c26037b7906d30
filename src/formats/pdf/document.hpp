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
#include "formats/pdf/page_content.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

class Document {
public:
    explicit Document(std::string path);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& path() const { return path_; }
    int page_count() const { return page_count_; }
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

    std::string path_;
    Context context_;
    pdf_document* doc_ = nullptr;
    int page_count_ = 0;
    bool repaired_ = false;
};

}  // namespace zanth_tessel::formats::pdf
