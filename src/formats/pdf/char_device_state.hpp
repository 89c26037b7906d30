#pragma once
// What CharDevice keeps while a page runs, shared by its parts: the fonts of the page
// (char_device_fonts.cpp), the text operators it follows to know where lines are set and where
// the layout pen stands (char_device_text_ops.cpp), the glyphs it turns into characters
// (char_device_glyphs.cpp), the paths it records (char_device_paths.cpp) and the device that
// receives them from MuPDF (char_device.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/pdf/char_device.hpp"
#include "formats/pdf/code_readings.hpp"
#include "formats/pdf/font_reading_cache.hpp"
#include "formats/pdf/pen_matrix.hpp"

namespace zanth_tessel::formats::pdf {

// What the device knows of one font of the page.
struct FontInfo {
    std::string fontname;
    double descent = 0;
    pdf_font_desc* desc = nullptr;  // kept; null for fonts met outside any resource dictionary
    bool cid_map_built = false;
    std::unordered_map<int, int> cid_of_gid;
    std::vector<double> widths;  // by CID, NaN until looked up: the metrics search is costly
    std::vector<double> exact_widths;  // by code, in 1/1000 em, as the file writes them; -1: none
    bool standard = false;  // measured by the standard metrics, by character
    int standard_font = -1;  // those metrics (standard_font of the name), found once for all its glyphs
    std::vector<int> standard_widths;  // by character below 256, from those metrics; -2 until looked up
    std::vector<unsigned char> unmapped;  // by code: no character a layout engine knows (empty: none)
    // By code: of a simple font what the layout engine reads (codes), of a composite font the
    // /ToUnicode destinations MuPDF drops (long_to_unicode). Null until the font's first glyph.
    std::shared_ptr<const FontReadings> readings;
    pdf_obj* dict = nullptr;  // the font dictionary, borrowed for the page's run; readings are read from it
    bool readings_read = false;  // at the font's first glyph, not for fonts a page names but never draws
    bool pen = false;  // set by the double-precision pen
    bool multibyte = false;
    double pen_descent = 0;  // in units of the font size, computed as the layout engine does
};

// Path segments as the content stream drew them: 'm', 'l', 'c' with their end point, 'h'.
struct PathSegment {
    char op;
    Point point;
};

struct CharDevice::State {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    FontReadingCache* font_readings = nullptr;  // the document's, outliving the device
    PageContent* out = nullptr;
    int figure_depth = 0;
    bool with_chars = true;  // false: paths only, fonts and text left alone
    bool text_skipped = false;  // a paths-only run met text
    void (*original_do_form)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
    // Where text lines are set: MuPDF's own operators, called by the wrappers that note it.
    struct TextOps {
        void (*BT)(fz_context*, pdf_processor*) = nullptr;
        void (*ET)(fz_context*, pdf_processor*) = nullptr;
        void (*q)(fz_context*, pdf_processor*) = nullptr;
        void (*Q)(fz_context*, pdf_processor*) = nullptr;
        void (*TL)(fz_context*, pdf_processor*, float) = nullptr;
        void (*Td)(fz_context*, pdf_processor*, float, float) = nullptr;
        void (*TD)(fz_context*, pdf_processor*, float, float) = nullptr;
        void (*Tm)(fz_context*, pdf_processor*, float, float, float, float, float, float) = nullptr;
        void (*Tstar)(fz_context*, pdf_processor*) = nullptr;
        void (*squote)(fz_context*, pdf_processor*, char*, size_t) = nullptr;
        void (*dquote)(fz_context*, pdf_processor*, float, float, char*, size_t) = nullptr;
        void (*Tc)(fz_context*, pdf_processor*, float) = nullptr;
        void (*Tz)(fz_context*, pdf_processor*, float) = nullptr;
        void (*Tf)(fz_context*, pdf_processor*, const char*, pdf_font_desc*, float) = nullptr;
        void (*Tj)(fz_context*, pdf_processor*, char*, size_t) = nullptr;
        void (*TJ)(fz_context*, pdf_processor*, pdf_obj*) = nullptr;
        void (*Tw)(fz_context*, pdf_processor*, float) = nullptr;
        void (*Ts)(fz_context*, pdf_processor*, float) = nullptr;
        void (*cm)(fz_context*, pdf_processor*, float, float, float, float, float, float) = nullptr;
    } ops;
    // The parts of the text state that decide where the layout pen departs from MuPDF's.
    struct TextState {
        float leading = 0;
        float char_space = 0;
        float scale = 1;  // horizontal scaling
        float scale_percent = 100;  // as Tz sets it
        float size = 0;
        float word_space = 0;
        float rise = 0;
        pdf_font_desc* font = nullptr;  // owned by MuPDF's graphics state
        PenMatrix ctm;  // the current matrix in double precision
    };
    pdf_text_object_state tos{};  // only the line matrix is followed, as MuPDF computes it
    TextState text;
    std::vector<TextState> saved_text;  // by q
    int unsaved_text = 0;  // q past kMaxSavedStates that saved nothing (PageRun), not yet closed
    std::vector<pdf_obj*> resources;  // the page's, then those of the forms being drawn
    // The layout engine's own pen, in double precision from the operands: its text matrix, and
    // for every glyph since the line start the show operator that drew it and the offsets and
    // spacing before it. Glyphs are placed by it where it agrees with MuPDF's pen to 0.01 pt.
    struct PenShow {
        PenMatrix m;  // text matrix times current matrix
        double size, scaling, char_space, word_space, rise, dxscale;
    };
    struct PenGlyph {
        uint32_t show;
        uint32_t offsets_begin, offsets_end;  // TJ offsets before the glyph, in pen_offsets
        bool char_space_before;
        bool word_space_after;  // code 32 of a simple font
        uint32_t code;  // as the show operator wrote it
    };
    PenMatrix page_ctm;
    PenMatrix text_matrix;
    std::vector<PenShow> pen_shows;
    std::vector<PenGlyph> pen_glyphs;
    std::vector<double> pen_offsets;  // TJ numbers times their operator's scale
    uint32_t pen_pending = 0;  // the first offset not yet before a glyph (one ending a TJ moves the next)
    double pen_x = 0;
    bool pen_line = true;  // every glyph of the line so far was set by the pen
    bool line_start = true;        // the next glyph starts a text line
    double drift_x = 0, drift_y = 0;  // layout pen minus MuPDF's pen, in user space
    // Character spacing: MuPDF adds it after every glyph, the layout pen only between the glyphs
    // of one show operator. Each show operator after the first of a line (that does not open
    // with a TJ offset) notes its first glyph and the spacing the pen missed there.
    struct ShowStart {
        size_t glyph;        // counted from the last line start
        double missed;       // character spacing times scaling, in text space
        double unit;         // font size times scaling of this operator: text space per glyph unit
    };
    std::vector<ShowStart> show_starts;
    size_t next_show = 0;
    std::vector<size_t> unmapped_glyphs;  // glyphs of codes without a character, as show_starts
    size_t next_unmapped = 0;
    size_t glyphs_shown = 0;     // by the show operators since the line start
    size_t glyphs_received = 0;  // by the device since the line start
    double last_spacing = 0;     // of the last show operator that showed a glyph
    bool shown_in_line = false;
    std::unordered_map<const fz_font*, FontInfo> fonts;
    fz_text* last_text = nullptr;  // kept, so that fill-then-stroke of one text counts once
    fz_path* last_path = nullptr;  // kept, likewise for fill-then-stroke of one path
    size_t last_path_begin = 0;
    std::vector<PathSegment> segments;
    fz_matrix path_ctm = fz_identity;

    ~State();
    // Drops the fonts, text and path kept from the page run.
    void release();

    // Fonts (char_device_fonts.cpp).
    // Notes the font that Tf named `name` in the innermost resources set (`used`, which MuPDF
    // loaded for it), the first time it is set; false when that failed. Fonts are learnt as the
    // content sets them, so that the work of loading one counts where it is met.
    bool register_font(const char* name, const fz_font* used) noexcept;
    FontInfo& font_info(fz_font* font);
    int cid_of(FontInfo& info, int gid);
    int shown_cid(FontInfo& info, size_t glyph, int gid);
    static int lookup_cid(pdf_font_desc* desc, uint32_t code);
    const CodeReading* reading_of(const FontInfo& info, int cid, bool unmapped) const;
    static bool mupdf_maps(const FontInfo& info, int cid);
    static bool is_unmapped(const FontInfo& info, int code);
    double width_of(FontInfo& info, int cid);
    static int standard_width_of(FontInfo& info, char32_t cp);

    // Characters (char_device_glyphs.cpp).
    // Records every glyph of `text`; false when that failed.
    bool add_text(const fz_text* text, fz_matrix ctm) noexcept;
    void add_span(const fz_text_span* span, fz_matrix ctm);
    bool set_by_pen(size_t glyph, double milli, double descent, double& x0, double& y0, double& x1, double& y1);

    // Paths (char_device_paths.cpp).
    bool add_path(const fz_path* path, fz_matrix ctm, bool stroke, bool fill) noexcept;
    void flush_subpath(size_t begin, size_t end, bool stroke, bool fill);
};

// Installs CharDevice's own handlers of the text operators and of form XObjects on a run
// processor (char_device_text_ops.cpp): with characters, they follow text lines and the layout
// pen; paths only, they skip showing text.
void follow_page_operators(pdf_processor* proc, CharDevice::State* state);

}  // namespace zanth_tessel::formats::pdf
