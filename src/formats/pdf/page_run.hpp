#pragma once
// PageRun: the limits of one run of a page through MuPDF's interpreter, and what met them.
//
// While a PageRun is open on a Context, every run processor MuPDF makes on it (for the page, its
// annotations and Type 3 glyphs, whichever device draws them) counts its work, and every inline
// picture is measured before MuPDF decodes it (mupdf_hooks.cpp):
// - the work of a page is counted in operations: each operator the interpreter hands a run
//   processor is one, a text show one more per byte of its strings, and each content stream run
//   (the page's, a form's, a pattern cell's, a Type 3 glyph's) kRunOperations more, and a
//   transparency group's (a soft mask's) kGroupRunOperations, for the picture of its area a
//   drawing device composes. Forms that draw one another twice over forty levels, soft
//   masks whose groups fill under the next mask, or a form of 5,000 operators drawn 2^17 times
//   ask for billions without a cycle for MuPDF to find. A page may do kPageOperationsPerByte for
//   each raw (undecoded) byte of the distinct content streams it runs (each counted once), at
//   least kPageOperations and at most kMaxPageOperations: a page of plots draws a few hundred
//   kilobytes of forms a few times each, a few kilobytes drawn over and over stay at
//   kPageOperations, and the ceiling bounds what one page holds in memory. The pages of
//   one file together kMaxFileOperations, or kFileOperationsPerByte for each byte of a larger
//   file (the work of ordinary pages grows with the bytes that ask for it: a manual of plots
//   stays far within it, where a few kilobytes of forms drawn over and over do not), after
//   which each later page still does kSpentFileOperations (an ordinary page of text fits). The
//   CMaps a page's fonts load count too, an operation per kCMapBytesPerOperation bytes (a font
//   whose CMap has no room reads by its own encoding). Past its budget a page draws nothing more
//   but text, for kSpentFileOperations more operators (what a page past the file's budget does),
//   so the words after the costly part stay; then it stops: the interpreter reads no further
//   operator (the run's cookie is aborted, and a Type 3 glyph, which MuPDF runs without one,
//   ends at once); what was read before stays;
// - a page saves at most kMaxSavedStates graphics states at once (q within q): past them a q
//   saves nothing and its Q restores nothing, so memory stays bounded and the operators still
//   pair up;
// - the inline pictures a run decodes share the pixels it allows: one past them is not decoded
//   and not drawn (a text reading allows none: it needs no picture, and MuPDF would allocate
//   what the picture claims; a form drawn many times decodes its inline picture each time);
// - a picture XObject MuPDF cannot load is left out, and the page goes on; a page loads at most
//   kMaxPagePictures pictures;
// - an embedded font program that inflates to more than kMaxFontProgramBytes is not loaded, nor
//   any once the programs loaded for the document's font dictionaries have inflated to
//   kMaxDocumentFontBytes: MuPDF draws that text in a stand-in font.
// What drawing a page picture costs beyond its operators is bounded by DrawingBound.
// Runs nest (a page drawn while another is open on the same context): the inner one counts alone.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "formats/pdf/context.hpp"

namespace zanth_tessel::formats::pdf {

inline constexpr std::int64_t kPageOperations = std::int64_t{1} << 21;
inline constexpr std::int64_t kPageOperationsPerByte = 16;
inline constexpr std::int64_t kMaxPageOperations = std::int64_t{1} << 23;
inline constexpr std::int64_t kMaxFileOperations = std::int64_t{1} << 23;
inline constexpr std::int64_t kFileOperationsPerByte = 64;
inline constexpr std::int64_t kSpentFileOperations = std::int64_t{1} << 16;
inline constexpr std::int64_t kRunOperations = 64;
inline constexpr std::int64_t kGroupRunOperations = 8192;
inline constexpr std::int64_t kMaxFontProgramBytes = std::int64_t{64} << 20;
inline constexpr std::int64_t kMaxDocumentFontBytes = std::int64_t{256} << 20;
inline constexpr std::int64_t kCMapBytesPerOperation = 16;
inline constexpr int kMaxSavedStates = 1024;
// Pictures one page run may load (XObjects and inline ones, each drawing counted): MuPDF keeps
// every picture a page draws in its store while the page's display list holds it, and each one
// stored past a full store walks all of them (100,000 small pictures took minutes). The
// busiest page of the manuals we tried draws 2,381.
inline constexpr int kMaxPagePictures = 10000;

// What the pages of a file of `file_bytes` bytes may do together: kMaxFileOperations, or
// kFileOperationsPerByte for each byte of a larger file.
std::int64_t file_operation_budget(std::int64_t file_bytes);
// What one page whose distinct content streams hold `content_bytes` raw bytes may do:
// kPageOperationsPerByte for each, within kPageOperations and kMaxPageOperations.
std::int64_t page_operation_budget(std::int64_t content_bytes);

class PageRun {
public:
    // `max_inline_pixels`: the pixels of all inline pictures decoded together (0: none).
    PageRun(Context& context, double max_inline_pixels);
    ~PageRun();
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    // Called by the hooks. Counts `operations` and says whether the page has room for them;
    // once it has not, nothing more is drawn but text.
    bool allow_operations(std::int64_t operations);
    // Past the budget a page goes on for kSpentFileOperations more operations, reading its text
    // only: whether an operator of `operations` still fits. Once they are spent too the run stops
    // at the next operator.
    bool allow_past_budget(std::int64_t operations);
    // Charges the CMap stream `ref` (a font's /ToUnicode or /Encoding) before it is read, an
    // operation per kCMapBytesPerOperation bytes it inflates to, measuring no more than the room
    // left. False when the run has no room for it.
    bool allow_cmap(pdf_obj* ref);
    // Called before a content stream runs, with the stream (or the array of streams a page's
    // contents may be): the first run of each grows the page's budget by its raw bytes (its
    // /Length; all of them together no more than the file's size).
    void add_content(pdf_obj* contents);
    // The cookie MuPDF checks between operators: aborted once the page is over its budget. A run
    // started without a cookie of its own is given this one; `watch_cookie` makes the caller's
    // the one aborted while its content runs (returning the one watched before).
    fz_cookie* cookie() { return &cookie_; }
    fz_cookie* watch_cookie(fz_cookie* cookie);
    // Saved graphics states of one run processor: `save` says whether a q may save one, and
    // `restore` whether a Q restores one (false for the Q of a q that saved nothing).
    bool save_state(const pdf_processor* proc);
    bool restore_state(const pdf_processor* proc);
    // A fresh processor (it may stand where a dropped one stood) saves from none.
    void forget_processor(const pdf_processor* proc);
    // The saved states of `proc` before a content stream runs on it, and put back after (MuPDF
    // restores what a form or pattern cell left saved).
    std::pair<int, int> saved_states(const pdf_processor* proc) const;
    void put_back_saved_states(const pdf_processor* proc, std::pair<int, int> states);
    // Type 3 glyphs being run: inside one, an operator over the budget ends the glyph.
    int glyph_depth = 0;
    // Counts the pixels of an inline picture to decode, when the run has room for them.
    bool allow_inline_picture(double pixels);
    // The run keeps a reference to the placeholder until the interpreter hands it over, so that
    // no later picture can be allocated at its address and be taken for it.
    void skip_inline_picture(fz_image* placeholder, int width, int height);
    // Counts a picture the run is about to load; false past kMaxPagePictures (it is not loaded:
    // a placeholder, held as above, is drawn as nothing).
    bool allow_picture();
    void skip_picture(fz_image* placeholder) { hold_placeholder(placeholder); }
    // A picture MuPDF could not load (`why`, its message): the placeholder is kept as above.
    void skip_undecodable_picture(fz_image* placeholder, const std::string& why);
    // True once, for the placeholder last skipped, which the run then lets go.
    bool take_skipped_picture(const fz_image* image);
    void note(std::string warning) { warnings_.push_back(std::move(warning)); }

    std::int64_t operations() const { return operations_; }
    // The operations the run may still do.
    std::int64_t room() const { return over_budget_ ? 0 : budget_ - operations_; }
    // Whether the run went over its budget (cleared by take_warnings).
    bool over_budget() const { return over_budget_; }
    // What the run met, each a sentence to follow "Page N of PDF file 'x' ": the work budget
    // spent, inline pictures left out (when the run wanted pictures), pictures that cannot be
    // decoded, font programs not loaded.
    std::vector<std::string> take_warnings();

private:
    Context& context_;
    PageRun* outer_;
    double max_inline_pixels_;
    bool wants_pictures_;
    std::int64_t file_room_;          // what the file's budget leaves the page
    std::int64_t page_budget_ = kPageOperations;
    std::int64_t budget_;             // the page's, within file_room_
    std::int64_t content_bytes_ = 0;  // raw bytes of the distinct content streams run
    std::unordered_set<const pdf_obj*> contents_;
    std::int64_t operations_ = 0;
    bool over_budget_ = false;
    std::int64_t past_budget_room_ = kSpentFileOperations;
    fz_cookie cookie_{};
    fz_cookie* watched_ = nullptr;
    struct SavedStates {
        const pdf_processor* proc;
        int depth;      // states saved by q
        int unsaved;    // q past kMaxSavedStates that saved nothing, not yet closed by Q
    };
    std::vector<SavedStates> saved_;  // by processor (a run holds a few at once)
    SavedStates& saved_of(const pdf_processor* proc);
    void hold_placeholder(fz_image* placeholder);
    bool states_bounded_ = false;
    fz_image* skipped_ = nullptr;
    int skipped_pictures_ = 0;
    std::string first_skipped_;
    int undecodable_pictures_ = 0;
    int pictures_ = 0;
    std::string first_undecodable_;
    std::vector<std::string> warnings_;
};

}  // namespace zanth_tessel::formats::pdf
