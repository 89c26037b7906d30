#pragma once
// PageReader: the text dictionary, the links and pictures of the pages of one PDF file, read a
// page at a time on one MuPDF context (opened and failing as Document does).
#include <string>
#include <vector>

#include "formats/pdf/document.hpp"
#include "formats/pdf/outline.hpp"
#include "formats/pdf/pixel_budget.hpp"
#include "formats/pdf/text_dict.hpp"

namespace zanth_tessel::formats::pdf {

// Picture blocks the pages of one file give at most (a page draws at most kMaxPagePictures, and
// one picture drawn again in the same place gives one block); the busiest manual we tried gives
// 12,703.
inline constexpr int kMaxFilePictures = 100000;

class PageReader {
public:
    // The errors of Document: OSError kinds, ValueError for a file that is not a readable PDF.
    explicit PageReader(std::string path);

    const std::string& path() const { return document_.path(); }
    int page_count() const { return document_.page_count(); }
    std::string missing_pages_warning() const { return document_.missing_pages_warning(); }
    // The document's MuPDF context, for other MuPDF work on the same thread.
    Context& context() { return document_.context(); }
    Outline outline() { return read_outline(document_); }

    // The page as displayed (/Rotate applied), in points. ValueError for a page MuPDF cannot load.
    Rect page_rect(int index);

    // The page's blocks. A page whose content is damaged keeps what was read before the damage
    // and reports it in `error` (empty for a clean page; `readable` false when nothing was read).
    // A picture stored other than as JPEG or JPEG 2000 is decoded to give PNG bytes: one of more
    // than kMaxPicturePixels pixels, or one `budget` (when given) has no room for, is left
    // undecoded (DictBlock::over_budget); an inline picture over that bound, or over the room
    // `budget` has left, is not decoded by the interpreter and not read (see PageRun). A picture
    // drawn again with the same placement on the page gives no second block, and past
    // kMaxFilePictures picture blocks the file's pages give none (with a warning).
    struct Result {
        TextDict dict;
        std::string error;
        bool readable = true;
        std::vector<std::string> warnings;  // as PageContent::warnings
        std::vector<PageLink> links;  // as read_links gives them, from the same load of the page
    };
    Result read_text_dict(int index, bool char_boxes = false, PixelBudget* budget = nullptr);

    std::vector<PageLink> read_links(int index);

    // The whole page at `dpi` dots per inch, RGB on white, annotations drawn, as PNG bytes.
    // ValueError naming the file and page for a dpi that is not positive, a picture over the
    // pixel bound, or a page MuPDF cannot draw. `warnings` as in render_page_png.
    std::string render_png(int index, double dpi, std::vector<std::string>* warnings = nullptr);

    // True when the page draws nothing at all (no text, path, picture or annotation): its picture
    // would be white. It costs one run of the page, no drawing. False when it cannot be run.
    bool draws_nothing(int index);

private:
    void check_index(int index) const;

    Document document_;
    int picture_room_ = kMaxFilePictures;  // picture blocks the file's pages may still give
};

}  // namespace zanth_tessel::formats::pdf
