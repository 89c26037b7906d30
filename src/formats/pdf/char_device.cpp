#include "formats/pdf/char_device.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "formats/pdf/code_readings.hpp"
#include "formats/pdf/context.hpp"
#include "formats/pdf/standard_widths.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// The standard fonts that need not be embedded: a layout engine reports their canonical name
// and the descent of their published metrics, whatever the file's own descriptor says.
struct StandardFont {
    const char* base_font;
    const char* font_name;
    double descent;  // in 1/1000 of the font size
};

constexpr StandardFont kStandardFonts[] = {
    {"Courier", "Courier", -194},
    {"Courier-Bold", "Courier-Bold", -194},
    {"Courier-BoldOblique", "Courier-BoldOblique", -194},
    {"Courier-Oblique", "Courier-Oblique", -194},
    {"Helvetica", "Helvetica", -207},
    {"Helvetica-Bold", "Helvetica-Bold", -207},
    {"Helvetica-BoldOblique", "Helvetica-BoldOblique", -207},
    {"Helvetica-Oblique", "Helvetica-Oblique", -207},
    {"Symbol", "Symbol", 0},
    {"Times-Bold", "Times-Bold", -217},
    {"Times-BoldItalic", "Times-BoldItalic", -217},
    {"Times-Italic", "Times-Italic", -217},
    {"Times-Roman", "Times-Roman", -217},
    {"ZapfDingbats", "ZapfDingbats", 0},
    {"Arial", "Helvetica", -207},
    {"Arial,Italic", "Helvetica-Oblique", -207},
    {"Arial,Bold", "Helvetica-Bold", -207},
    {"Arial,BoldItalic", "Helvetica-BoldOblique", -207},
    {"CourierNew", "Courier", -194},
    {"CourierNew,Italic", "Courier-Oblique", -194},
    {"CourierNew,Bold", "Courier-Bold", -194},
    {"CourierNew,BoldItalic", "Courier-BoldOblique", -194},
    {"TimesNewRoman", "Times-Roman", -217},
    {"TimesNewRoman,Italic", "Times-Italic", -217},
    {"TimesNewRoman,Bold", "Times-Bold", -217},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic", -217},
};

const StandardFont* find_standard_font(const char* base_font) {
    for (const auto& font : kStandardFonts)
        if (std::strcmp(font.base_font, base_font) == 0) return &font;
    return nullptr;
}

// Plain data filled inside fz_try blocks (no destructors may live there).
struct RawFontInfo {
    char fontname[256];
    double descent;  // in units of the font size, negative below the baseline
    double descent_milli;  // as written, in 1/1000 of the font size
    int standard;    // one of the standard 14 fonts (or an alias), measured by its own metrics
    int multibyte;   // a composite font
    int type3;
    double hscale;   // of a Type 3 font: its glyph space to text space, horizontally
};

void copy_name(char* out, size_t cap, const char* name) {
    std::strncpy(out, name, cap - 1);
    out[cap - 1] = '\0';
}

// Reads the name and descent of a font dictionary. Returns 0 when the dictionary is broken.
int read_font_info(fz_context* ctx, pdf_obj* dict, RawFontInfo* out) {
    int ok = 1;
    copy_name(out->fontname, sizeof out->fontname, "unknown");
    out->descent = 0;
    out->descent_milli = 0;
    out->standard = 0;
    out->multibyte = 0;
    out->type3 = 0;
    out->hscale = 0;
    fz_try(ctx) {
        pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
        int type0 = pdf_name_eq(ctx, subtype, PDF_NAME(Type0));
        int type3 = pdf_name_eq(ctx, subtype, PDF_NAME(Type3));
        const char* base_font = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
        const StandardFont* standard = (!type0 && !type3) ? find_standard_font(base_font) : nullptr;
        out->multibyte = type0;
        out->type3 = type3;
        if (standard != nullptr) {
            copy_name(out->fontname, sizeof out->fontname, standard->font_name);
            out->descent = standard->descent / 1000.0;
            out->descent_milli = standard->descent;
            out->standard = 1;
        } else {
            pdf_obj* owner = dict;
            if (type0) owner = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
            pdf_obj* descriptor = pdf_dict_get(ctx, owner, PDF_NAME(FontDescriptor));
            pdf_obj* name = pdf_dict_get(ctx, descriptor, PDF_NAME(FontName));
            if (pdf_is_name(ctx, name))
                copy_name(out->fontname, sizeof out->fontname, pdf_to_name(ctx, name));
            else if (pdf_is_string(ctx, name))
                copy_name(out->fontname, sizeof out->fontname, pdf_to_str_buf(ctx, name));
            if (type3) {
                pdf_obj* bbox = descriptor != nullptr ? pdf_dict_get(ctx, descriptor, PDF_NAME(FontBBox))
                                                      : pdf_dict_get(ctx, dict, PDF_NAME(FontBBox));
                pdf_obj* matrix = pdf_dict_get(ctx, dict, PDF_NAME(FontMatrix));
                // As the layout engine scales glyph space: the font matrix applied to (1, 1).
                double vscale = pdf_array_get_real(ctx, matrix, 1) + pdf_array_get_real(ctx, matrix, 3);
                out->descent = pdf_array_get_real(ctx, bbox, 1) * vscale;
                out->descent_milli = out->descent * 1000;
                out->hscale = pdf_array_get_real(ctx, matrix, 0) + pdf_array_get_real(ctx, matrix, 2);
            } else {
                double descent = pdf_dict_get_real(ctx, descriptor, PDF_NAME(Descent));
                if (descent > 0) descent = -descent;  // some producers write it positive
                out->descent = descent / 1000.0;
                out->descent_milli = descent;
            }
        }
    }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

// The /Widths of a simple font as written (MuPDF keeps them rounded to whole units), by code;
// `out` stays empty for a composite or Type 3 font, or a broken array. Returns the count.
int read_exact_widths(fz_context* ctx, pdf_obj* dict, double* out, int cap) {
    int count = 0;
    fz_var(count);  // changed inside fz_try and read after fz_catch
    fz_try(ctx) {
        pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
        pdf_obj* widths = pdf_dict_get(ctx, dict, PDF_NAME(Widths));
        if (!pdf_name_eq(ctx, subtype, PDF_NAME(Type0)) && !pdf_name_eq(ctx, subtype, PDF_NAME(Type3)) &&
            pdf_is_array(ctx, widths)) {
            const int first = pdf_dict_get_int(ctx, dict, PDF_NAME(FirstChar));
            const int n = pdf_array_len(ctx, widths);
            for (int code = 0; code < cap; ++code) out[code] = -1;
            for (int i = 0; i < n; ++i)
                if (first + i >= 0 && first + i < cap) out[first + i] = pdf_array_get_real(ctx, widths, i);
            count = first >= 0 && first < cap ? cap : 0;
        }
    }
    fz_catch(ctx) { count = 0; }
    return count;
}

// The /Widths of a Type 3 font in 1/1000 of text space, as the layout engine scales them (times
// the x of the font matrix applied to (1, 1)), by code; -1 where none. Returns the count.
int read_type3_widths(fz_context* ctx, pdf_obj* dict, double hscale, double* out, int cap) {
    int count = 0;
    fz_var(count);
    for (int code = 0; code < cap; ++code) out[code] = -1;
    fz_try(ctx) {
        pdf_obj* widths = pdf_dict_get(ctx, dict, PDF_NAME(Widths));
        const int first = pdf_dict_get_int(ctx, dict, PDF_NAME(FirstChar));
        for (int i = 0, n = pdf_array_len(ctx, widths); i < n; ++i)
            if (first + i >= 0 && first + i < cap) out[first + i] = pdf_array_get_real(ctx, widths, i) * hscale * 1000;
        count = first >= 0 && first < cap ? cap : 0;
    }
    fz_catch(ctx) { count = 0; }
    return count;
}

// Codes of a WinAnsi font that the encoding leaves undefined (MuPDF reads them as bullets) and
// that neither /Differences nor a /ToUnicode map defines: a layout engine that knows no
// character for them measures them with no width. Returns the count marked in `out`.
int read_unmapped_codes(fz_context* ctx, pdf_obj* dict, unsigned char* out) {
    static const int kUndefined[] = {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D};
    int count = 0;
    fz_var(count);
    std::memset(out, 0, 256);
    fz_try(ctx) {
        pdf_obj* encoding = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
        pdf_obj* base = pdf_is_dict(ctx, encoding) ? pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)) : encoding;
        if (pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode)) == nullptr && pdf_name_eq(ctx, base, PDF_NAME(WinAnsiEncoding))) {
            for (int code : kUndefined) out[code] = 1;
            pdf_obj* diff = pdf_is_dict(ctx, encoding) ? pdf_dict_get(ctx, encoding, PDF_NAME(Differences)) : nullptr;
            int code = 0;
            for (int i = 0, n = pdf_array_len(ctx, diff); i < n; ++i) {
                pdf_obj* item = pdf_array_get(ctx, diff, i);
                if (pdf_is_int(ctx, item)) code = pdf_to_int(ctx, item);
                else if (code >= 0 && code < 256) out[code++] = 0;
                else ++code;
            }
            for (int c = 0; c < 256; ++c) count += out[c];
        }
    }
    fz_catch(ctx) {
        std::memset(out, 0, 256);
        count = 0;
    }
    return count;
}

pdf_font_desc* try_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* dict) {
    pdf_font_desc* desc = nullptr;
    fz_var(desc);  // set inside fz_try, read after it: kept out of registers across setjmp
    fz_try(ctx) { desc = pdf_load_font(ctx, doc, resources, dict); }
    fz_catch(ctx) { desc = nullptr; }
    return desc;
}

// Font dictionaries of a resource dictionary; returns how many were written to `out`.
int font_dicts(fz_context* ctx, pdf_obj* resources, pdf_obj** out, int cap) {
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        int n = pdf_dict_len(ctx, fonts);
        for (int i = 0; i < n && count < cap; ++i) {
            pdf_obj* dict = pdf_dict_get_val(ctx, fonts, i);
            if (pdf_is_dict(ctx, dict)) out[count++] = dict;
        }
    }
    fz_catch(ctx) { count = 0; }
    return count;
}

float try_advance(fz_context* ctx, fz_font* font, int gid) {
    float advance = 0;
    fz_var(advance);
    fz_try(ctx) { advance = fz_advance_glyph(ctx, font, gid, 0); }
    fz_catch(ctx) { advance = 0; }
    return advance;
}

// The code point of a text of exactly one, else -1.
int single_code_point(const std::string& reading) {
    if (reading.empty()) return -1;
    size_t end = 0;
    const char32_t cp = text::next_code_point(reading, end);
    return end == reading.size() ? static_cast<int>(cp) : -1;
}

// A matrix in double precision, composed as the layout engine composes it (m1 then m0).
struct Mat {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

Mat multiply(const Mat& m1, const Mat& m0) {
    return {m0.a * m1.a + m0.c * m1.b, m0.b * m1.a + m0.d * m1.b, m0.a * m1.c + m0.c * m1.d,
            m0.b * m1.c + m0.d * m1.d, m0.a * m1.e + m0.c * m1.f + m0.e, m0.b * m1.e + m0.d * m1.f + m0.f};
}

// MuPDF hands operands over in single precision. Content streams write short decimals, and the
// shortest decimal that reads back as the same float is that decimal: read in double precision
// it is the number the layout engine computes with.
double exact_of(float v) {
    if (!std::isfinite(v)) return v;
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    double out = v;
    if (written.ec == std::errc()) std::from_chars(buf, written.ptr, out);
    return out;
}

Mat exact_of(fz_matrix m) { return {exact_of(m.a), exact_of(m.b), exact_of(m.c), exact_of(m.d), exact_of(m.e), exact_of(m.f)}; }

struct FontInfo {
    std::string fontname;
    double descent = 0;
    pdf_font_desc* desc = nullptr;  // kept; null for fonts met outside any resource dictionary
    bool cid_map_built = false;
    std::unordered_map<int, int> cid_of_gid;
    std::vector<double> widths;  // by CID, NaN until looked up: the metrics search is costly
    std::vector<double> exact_widths;  // by code, in 1/1000 em, as the file writes them; -1: none
    bool standard = false;  // measured by the standard metrics, by character
    std::vector<unsigned char> unmapped;  // by code: no character a layout engine knows (empty: none)
    std::vector<CodeReading> readings;  // by code, of a simple font: what the layout engine reads
    std::unordered_map<uint32_t, std::string> long_readings;  // by code, of a composite font: see below
    pdf_obj* dict = nullptr;  // the font dictionary, borrowed for the page's run; readings are read from it
    bool readings_read = false;  // at the font's first glyph, not for fonts a page names but never draws
    bool pen = false;  // set by the double-precision pen
    bool multibyte = false;
    double pen_descent = 0;  // in units of the font size, computed as the layout engine does
};

// Path segments as the content stream drew them: 'm', 'l', 'c' with their end point, 'h'.
struct Segment {
    char op;
    Point point;
};

}  // namespace

struct CharDevice::State {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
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
        Mat ctm;  // the current matrix in double precision
    };
    pdf_text_object_state tos{};  // only the line matrix is followed, as MuPDF computes it
    TextState text;
    std::vector<TextState> saved_text;  // by q
    // The layout engine's own pen, in double precision from the operands: its text matrix, and
    // for every glyph since the line start the show operator that drew it and the offsets and
    // spacing before it. Glyphs are placed by it where it agrees with MuPDF's pen to 0.01 pt.
    struct PenShow {
        Mat m;  // text matrix times current matrix
        double size, scaling, char_space, word_space, rise, dxscale;
    };
    struct PenGlyph {
        uint32_t show;
        uint32_t offsets_begin, offsets_end;  // TJ offsets before the glyph, in pen_offsets
        bool char_space_before;
        bool word_space_after;  // code 32 of a simple font
        uint32_t code;  // as the show operator wrote it
    };
    Mat page_ctm;
    Mat text_matrix;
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
    std::vector<Segment> segments;
    fz_matrix path_ctm = fz_identity;

    ~State() { release(); }

    void release() {
        for (auto& [font, info] : fonts) pdf_drop_font(ctx, info.desc);
        fonts.clear();
        fz_drop_text(ctx, last_text);
        last_text = nullptr;
        fz_drop_path(ctx, last_path);
        last_path = nullptr;
    }

    bool register_fonts(pdf_obj* resources) noexcept {
        try {
            pdf_obj* dicts[512];
            int n = font_dicts(ctx, resources, dicts, 512);
            for (int i = 0; i < n; ++i) {
                pdf_font_desc* desc = try_load_font(ctx, doc, resources, dicts[i]);
                if (desc == nullptr) continue;
                if (desc->font == nullptr || fonts.count(desc->font) != 0) {
                    pdf_drop_font(ctx, desc);
                    continue;
                }
                RawFontInfo raw;
                read_font_info(ctx, dicts[i], &raw);
                FontInfo info;
                info.fontname = raw.fontname;
                info.descent = raw.descent;
                info.desc = desc;
                info.standard = raw.standard != 0;
                info.pen = true;
                info.multibyte = raw.multibyte != 0;
                info.pen_descent = raw.descent_milli * 0.001;
                unsigned char unmapped[256];
                if (info.standard && read_unmapped_codes(ctx, dicts[i], unmapped) > 0)
                    info.unmapped.assign(unmapped, unmapped + 256);
                info.dict = dicts[i];
                double exact[256];
                const int widths = raw.type3 != 0 ? read_type3_widths(ctx, dicts[i], raw.hscale, exact, 256)
                                                  : read_exact_widths(ctx, dicts[i], exact, 256);
                if (widths == 256) info.exact_widths.assign(exact, exact + 256);
                fonts.emplace(desc->font, std::move(info));
            }
            return true;
        } catch (...) {
            return false;
        }
    }

    FontInfo& font_info(fz_font* font) {
        auto it = fonts.find(font);
        if (it != fonts.end()) return it->second;
        FontInfo info;
        info.fontname = fz_font_name(ctx, font);
        info.descent = fz_font_descender(ctx, font);
        return fonts.emplace(font, std::move(info)).first->second;
    }

    int cid_of(FontInfo& info, int gid) {
        pdf_font_desc* desc = info.desc;
        if (desc == nullptr || desc->cid_to_gid == nullptr || desc->cid_to_gid_len == 0) return gid;
        if (!info.cid_map_built) {
            // A glyph drawn for several codes is taken for a defined one first.
            for (int pass = 0; pass < 2; ++pass)
                for (size_t cid = 0; cid < desc->cid_to_gid_len; ++cid)
                    if (is_unmapped(info, static_cast<int>(cid)) == (pass == 1))
                        info.cid_of_gid.emplace(desc->cid_to_gid[cid], static_cast<int>(cid));
            info.cid_map_built = true;
        }
        auto it = info.cid_of_gid.find(gid);
        return it != info.cid_of_gid.end() ? it->second : gid;
    }

    // The CID of glyph `glyph` of the line: the code its show operator wrote, where that code
    // draws `gid` in the font; else the first code that draws it. Several codes may draw one glyph
    // (an encoding's own "period" and a /Differences "period"), and each has its own width.
    int shown_cid(FontInfo& info, size_t glyph, int gid) {
        pdf_font_desc* desc = info.desc;
        if (desc != nullptr && glyph < pen_glyphs.size()) {
            const uint32_t code = pen_glyphs[glyph].code;
            const int cid = info.multibyte ? lookup_cid(desc, code) : static_cast<int>(code);
            if (cid >= 0) {
                const bool mapped = desc->cid_to_gid != nullptr && desc->cid_to_gid_len > 0;
                if (mapped ? static_cast<size_t>(cid) < desc->cid_to_gid_len && desc->cid_to_gid[cid] == gid
                           : cid == gid)
                    return cid;
            }
        }
        return cid_of(info, gid);
    }

    static int lookup_cid(pdf_font_desc* desc, uint32_t code) {
        return desc->encoding != nullptr ? pdf_lookup_cmap(desc->encoding, code) : -1;
    }

    // The layout engine's reading of code `cid` where it is not MuPDF's: a code its /ToUnicode
    // map reads as nothing, or that MuPDF leaves unmapped; a /ToUnicode entry MuPDF does not
    // keep (it drops a destination longer than PDF_MRANGE_CAP characters and reads the glyph
    // name instead); a code MuPDF reads through no /ToUnicode entry (by glyph name or encoding),
    // including one whose glyph name reads as nothing (MuPDF guesses from names such as "a50").
    // Null: MuPDF's reading stands.
    const CodeReading* reading_of(const FontInfo& info, int cid, bool unmapped) const {
        if (cid < 0 || static_cast<size_t>(cid) >= info.readings.size()) return nullptr;
        const CodeReading& reading = info.readings[cid];
        if (!reading.known && !reading.unread) return nullptr;
        const bool mupdf_to_unicode = mupdf_maps(info, cid);
        if (reading.to_unicode) return reading.text.empty() || unmapped || !mupdf_to_unicode ? &reading : nullptr;
        return mupdf_to_unicode ? nullptr : &reading;
    }

    // Whether MuPDF's /ToUnicode map of the font has an entry for `cid`.
    static bool mupdf_maps(const FontInfo& info, int cid) {
        if (info.desc == nullptr || info.desc->to_unicode == nullptr) return false;
        int many[256];  // MuPDF writes at most PDF_MRANGE_CAP
        return pdf_lookup_cmap_full(info.desc->to_unicode, static_cast<unsigned int>(cid), many) > 0;
    }

    static bool is_unmapped(const FontInfo& info, int code) {
        return code >= 0 && static_cast<size_t>(code) < info.unmapped.size() && info.unmapped[code] != 0;
    }

    double width_of(FontInfo& info, int cid) {
        if (cid < 0 || cid > 0xFFFF) return pdf_lookup_hmtx(ctx, info.desc, cid).w / 1000.0;
        const auto slot = static_cast<size_t>(cid);
        if (slot >= info.widths.size())
            info.widths.resize(std::max<size_t>(slot + 1, 256), std::numeric_limits<double>::quiet_NaN());
        double& width = info.widths[slot];
        if (std::isnan(width)) width = pdf_lookup_hmtx(ctx, info.desc, cid).w / 1000.0;
        return width;
    }

    bool add_text(const fz_text* text, fz_matrix ctm) noexcept {
        if (text == last_text) return true;
        try {
            fz_drop_text(ctx, last_text);
            last_text = fz_keep_text(ctx, text);
            for (const fz_text_span* span = text->head; span != nullptr; span = span->next)
                add_span(span, ctm);
            return true;
        } catch (...) {
            return false;
        }
    }

    // The layout engine this library reproduces sets each glyph at the pen position it computes
    // itself: advanced by the glyph widths it knows (a simple font's /Widths as written, where
    // MuPDF rounds them to whole 1/1000 em; a standard font's own metrics by character), from the
    // point where the text line was last set (BT, Td, TD, T*, Tm, ' and "). The difference to
    // MuPDF's pen is carried in user space from glyph to glyph until the next such operator.
    void add_span(const fz_text_span* span, fz_matrix ctm) {
        FontInfo& info = font_info(span->font);
        if (!info.readings_read) {
            // A simple font's codes are read as the layout engine reads them; of a composite font
            // only the /ToUnicode destinations MuPDF drops for their length.
            if (info.dict != nullptr && !info.multibyte) info.readings = read_code_readings(ctx, info.dict);
            if (info.dict != nullptr && info.multibyte) info.long_readings = read_long_to_unicode(ctx, info.dict);
            info.readings_read = true;
        }
        const bool in_figure = figure_depth > 0;
        const double a = span->trm.a, b = span->trm.b, c = span->trm.c, d = span->trm.d;
        Char* previous = nullptr;
        bool previous_read = false;  // the previous character took the layout engine's reading
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0) {
                // One code mapped to several characters (a ligature): one character object.
                if (previous != nullptr && !previous_read && item.ucs > 0) text::append_code_point(previous->text, item.ucs);
                continue;
            }
            if (line_start) {
                drift_x = drift_y = 0;
                pen_x = 0;
                pen_line = true;
                line_start = false;
            }
            while (next_show < show_starts.size() && show_starts[next_show].glyph < glyphs_received) ++next_show;
            if (next_show < show_starts.size() && show_starts[next_show].glyph == glyphs_received) {
                const ShowStart& start = show_starts[next_show++];
                if (start.unit != 0) {
                    drift_x -= start.missed / start.unit * a;
                    drift_y -= start.missed / start.unit * b;
                }
            }
            while (next_unmapped < unmapped_glyphs.size() && unmapped_glyphs[next_unmapped] < glyphs_received)
                ++next_unmapped;
            const bool undefined_code =
                next_unmapped < unmapped_glyphs.size() && unmapped_glyphs[next_unmapped] == glyphs_received;
            const size_t glyph = glyphs_received++;
            const int cid = shown_cid(info, glyph, item.gid);
            double width;
            if (info.desc != nullptr)
                width = width_of(info, cid);
            else
                width = try_advance(ctx, span->font, item.gid);
            // A control character is no reading of a glyph (MuPDF falls back to the code itself).
            const bool control = (item.ucs < 0x20 && item.ucs != '\t' && item.ucs != '\n' && item.ucs != '\r') ||
                                 (item.ucs >= 0x7F && item.ucs <= 0x9F);
            const bool unmapped = item.ucs <= 0 || item.ucs == 0xFFFD || control;
            const CodeReading* reading = reading_of(info, cid, unmapped);
            double exact = width;
            double milli = std::round(width * 1000);  // MuPDF's widths are whole units
            if (info.standard) {
                // By the one character the glyph reads as; none known (or several): no width.
                const bool several = i + 1 < span->len && span->items[i + 1].gid < 0 && span->items[i + 1].ucs > 0;
                int w = unmapped || several || undefined_code ? -1 : standard_width(info.fontname, item.ucs);
                if (reading != nullptr) {
                    const int cp = reading->unread ? -1 : single_code_point(reading->text);
                    w = cp >= 0 ? standard_width(info.fontname, cp) : -1;
                }
                exact = w >= 0 ? w / 1000.0 : 0.0;
                milli = w >= 0 ? w : 0;
            } else if (cid >= 0 && static_cast<size_t>(cid) < info.exact_widths.size() && info.exact_widths[cid] >= 0 &&
                       std::fabs(info.exact_widths[cid] / 1000.0 - width) < 0.001) {
                exact = info.exact_widths[cid] / 1000.0;
                milli = info.exact_widths[cid];
            }
            const double ox = item.x + drift_x, oy = item.y + drift_y;
            drift_x += (exact - width) * a;
            drift_y += (exact - width) * b;
            auto to_page = [&](double gx, double gy, double& px, double& py) {
                const double tx = gx * a + gy * c + ox, ty = gx * b + gy * d + oy;
                px = tx * ctm.a + ty * ctm.c + ctm.e;
                py = tx * ctm.b + ty * ctm.d + ctm.f;
            };
            double x0, y0, x1, y1;
            to_page(0, info.descent, x0, y0);
            to_page(exact, info.descent + 1, x1, y1);
            const bool by_pen = info.pen && info.desc != nullptr && !in_figure && !span->wmode &&
                                set_by_pen(glyph, milli, info.pen_descent, x0, y0, x1, y1);
            const std::string* long_reading = nullptr;
            if (!info.long_readings.empty() && info.desc != nullptr && glyph < pen_glyphs.size() &&
                // the code shown draws this glyph, or MuPDF, having dropped the entry, reads none
                (unmapped || lookup_cid(info.desc, pen_glyphs[glyph].code) == cid)) {
                auto it = info.long_readings.find(pen_glyphs[glyph].code);
                if (it != info.long_readings.end()) long_reading = &it->second;
            }
            Char& ch = out->chars.emplace_back();  // filled in place: a Char is costly to move
            if (long_reading != nullptr)
                ch.text = *long_reading;
            else if (reading != nullptr && !reading->unread)
                ch.text = reading->text;
            else if (unmapped || reading != nullptr)
                ch.text = "(cid:" + std::to_string(cid) + ")";
            else
                text::append_code_point(ch.text, item.ucs);
            previous_read = reading != nullptr || long_reading != nullptr;
            // MuPDF keeps pen positions in single precision: glyphs on one baseline set from
            // different text matrices differ in the last bits. A 1/1024-point grid makes them equal
            // again, so that equal edges compare equal when lines and boxes are ordered.
            // The pen's own positions already compare as the layout engine's do.
            auto snap = [by_pen](double v) { return by_pen || !std::isfinite(v) ? v : std::round(v * 1024) / 1024; };
            ch.x0 = snap(std::min(x0, x1));
            ch.x1 = snap(std::max(x0, x1));
            ch.y0 = snap(std::min(y0, y1));
            ch.y1 = snap(std::max(y0, y1));
            ch.size = span->wmode ? ch.x1 - ch.x0 : ch.y1 - ch.y0;
            ch.fontname = info.fontname;
            ch.in_figure = in_figure;
            previous = &ch;
        }
    }

    // Places glyph `glyph` of the line (its width in 1/1000 em, the font's descent in units of its
    // size) by the double-precision pen, computed in the layout engine's own order of operations,
    // and advances the pen. Replaces the box and returns true where it lies within 0.01 pt of the
    // box from MuPDF's pen; false leaves the box as it is.
    bool set_by_pen(size_t glyph, double milli, double descent, double& x0, double& y0, double& x1, double& y1) {
        if (!pen_line || glyph >= pen_glyphs.size()) {
            pen_line = false;
            return false;
        }
        const PenGlyph& g = pen_glyphs[glyph];
        const PenShow& show = pen_shows[g.show];
        double x = pen_x;
        const double y = 0;
        for (uint32_t k = g.offsets_begin; k < g.offsets_end; ++k) x -= pen_offsets[k];
        if (g.char_space_before) x += show.char_space;
        const Mat& m = show.m;
        const double e = x * m.a + y * m.c + m.e, f = x * m.b + y * m.d + m.f;
        const double adv = milli * 0.001 * show.size * show.scaling;
        const double low = descent * show.size + show.rise, high = descent * show.size + show.rise + show.size;
        const double px0 = m.a * 0 + m.c * low + e, py0 = m.b * 0 + m.d * low + f;
        const double px1 = m.a * adv + m.c * high + e, py1 = m.b * adv + m.d * high + f;
        x += adv;
        if (g.word_space_after && show.word_space != 0) x += show.word_space;
        pen_x = x;
        auto near = [](double a, double b) { return std::fabs(a - b) <= 0.01; };
        if (!near(std::min(px0, px1), std::min(x0, x1)) || !near(std::max(px0, px1), std::max(x0, x1)) ||
            !near(std::min(py0, py1), std::min(y0, y1)) || !near(std::max(py0, py1), std::max(y0, y1)))
            return false;
        x0 = px0, y0 = py0, x1 = px1, y1 = py1;
        return true;
    }

    bool add_path(const fz_path* path, fz_matrix ctm, bool stroke, bool fill) noexcept;
    void flush_subpath(size_t begin, size_t end, bool stroke, bool fill);
};

namespace {

using State = CharDevice::State;

struct CollectorDevice {
    fz_device super;
    State* state;
};

State* state_of(fz_device* dev) { return reinterpret_cast<CollectorDevice*>(dev)->state; }

void walk_moveto(fz_context*, void* arg, float x, float y) {
    static_cast<State*>(arg)->segments.push_back({'m', {x, y}});
}
void walk_lineto(fz_context*, void* arg, float x, float y) {
    static_cast<State*>(arg)->segments.push_back({'l', {x, y}});
}
void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    static_cast<State*>(arg)->segments.push_back({'c', {x3, y3}});
}
void walk_closepath(fz_context*, void* arg) {
    static_cast<State*>(arg)->segments.push_back({'h', {0, 0}});
}

const fz_path_walker kWalker = {walk_moveto, walk_lineto, walk_curveto, walk_closepath,
                                nullptr,     nullptr,     nullptr,      nullptr};

}  // namespace

bool State::add_path(const fz_path* path, fz_matrix ctm, bool stroke, bool fill) noexcept {
    try {
        if (path == last_path) {
            // The same path painted again (fill, then stroke): one object painted both ways.
            for (size_t i = last_path_begin; i < out->paths.size(); ++i) {
                out->paths[i].stroke = out->paths[i].stroke || stroke;
                out->paths[i].fill = out->paths[i].fill || fill;
            }
            return true;
        }
        fz_drop_path(ctx, last_path);
        last_path = fz_keep_path(ctx, path);
        last_path_begin = out->paths.size();
        segments.clear();
        path_ctm = ctm;
        fz_walk_path(ctx, path, &kWalker, this);
        if (segments.empty() || segments.front().op != 'm') return true;
        size_t begin = 0;
        for (size_t i = 1; i <= segments.size(); ++i) {
            if (i == segments.size() || segments[i].op == 'm') {
                flush_subpath(begin, i, stroke, fill);
                begin = i;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void State::flush_subpath(size_t begin, size_t end, bool stroke, bool fill) {
    std::string shape;
    std::vector<Point> points;
    const Point start = segments[begin].point;
    for (size_t i = begin; i < end; ++i) {
        shape += segments[i].op;
        const Point raw = segments[i].op == 'h' ? start : segments[i].point;
        const fz_point p = fz_transform_point_xy(static_cast<float>(raw.x), static_cast<float>(raw.y), path_ctm);
        points.push_back({p.x, p.y});
    }
    PathObject object;
    object.stroke = stroke;
    object.fill = fill;
    object.in_figure = figure_depth > 0;
    if (shape == "ml" || shape == "mlh") {
        object.kind = PathKind::line;
        points.resize(2);
    } else if ((shape == "mlllh" || shape == "mllll") && points[0] == points[4]) {
        const auto& p = points;
        const bool square = (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y) ||
                            (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x);
        object.kind = square ? PathKind::rect : PathKind::curve;
        if (square) points = {p[0], p[2]};
    } else {
        object.kind = PathKind::curve;
    }
    object.x0 = object.x1 = points.front().x;
    object.y0 = object.y1 = points.front().y;
    for (const Point& p : points) {
        object.x0 = std::min(object.x0, p.x);
        object.x1 = std::max(object.x1, p.x);
        object.y0 = std::min(object.y0, p.y);
        object.y1 = std::max(object.y1, p.y);
    }
    object.points = std::move(points);
    out->paths.push_back(std::move(object));
}

namespace {

void on_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                  const float*, float, fz_color_params) {
    if (!state_of(dev)->add_path(path, ctm, false, true)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record a path");
}

void on_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                    fz_colorspace*, const float*, float, fz_color_params) {
    if (!state_of(dev)->add_path(path, ctm, true, false)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record a path");
}

void record_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (!state_of(dev)->add_text(text, ctm)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record text");
}

void on_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                  float, fz_color_params) {
    record_text(ctx, dev, text, ctm);
}
void on_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                    fz_colorspace*, const float*, float, fz_color_params) {
    record_text(ctx, dev, text, ctm);
}
void on_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    record_text(ctx, dev, text, ctm);
}
void on_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                         fz_matrix ctm, fz_rect) {
    record_text(ctx, dev, text, ctm);
}
void on_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    record_text(ctx, dev, text, ctm);
}

// A text line is set: the glyphs shown so far are handed to the device (ending and restarting
// the text object at the same line matrix), so that the next glyph it receives starts the line.
State* state_in(fz_context* ctx) { return static_cast<State*>(Context::of(ctx)->device_state()); }

void reset_line(State* state) {
    state->line_start = true;
    state->show_starts.clear();
    state->next_show = 0;
    state->unmapped_glyphs.clear();
    state->next_unmapped = 0;
    state->glyphs_shown = 0;
    state->glyphs_received = 0;
    state->shown_in_line = false;
    state->pen_shows.clear();
    state->pen_glyphs.clear();
    state->pen_offsets.clear();
    state->pen_pending = 0;
}

void start_line(fz_context* ctx, pdf_processor* proc, State* state) {
    state->ops.ET(ctx, proc);
    state->ops.BT(ctx, proc);
    const fz_matrix m = state->tos.tlm;
    state->ops.Tm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
    reset_line(state);
}

// Notes a show operator of `glyphs` glyphs; `opens_with_offset` for a TJ whose first element is
// a number (the layout pen then adds the spacing before its first glyph too).
void note_show(fz_context* ctx, State* state, size_t glyphs, bool opens_with_offset) {
    if (glyphs == 0) return;
    const State::TextState& text = state->text;
    if (state->shown_in_line && !opens_with_offset && state->last_spacing != 0) {
        try {
            state->show_starts.push_back({state->glyphs_shown, state->last_spacing, double(text.size) * text.scale});
        } catch (...) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
        }
    }
    state->glyphs_shown += glyphs;
    state->last_spacing = double(text.char_space) * text.scale;
    state->shown_in_line = true;
}

// Where the pen stands within one show operator: the glyphs it notes refer to `show`.
struct PenCursor {
    uint32_t show = 0;
    double dxscale = 0;
    bool char_space = false;  // the next glyph is preceded by character spacing
    bool multibyte = false;
};

const FontInfo* current_font_info(State* state) {
    pdf_font_desc* font = state->text.font;
    if (font == nullptr || font->font == nullptr) return nullptr;
    auto it = state->fonts.find(font->font);
    return it != state->fonts.end() ? &it->second : nullptr;
}

// Notes the text state of a show operator for the pen; every glyph it shows refers to it.
PenCursor begin_pen_show(fz_context* ctx, State* state) {
    const State::TextState& text = state->text;
    const FontInfo* info = current_font_info(state);
    PenCursor cursor;
    cursor.multibyte = info != nullptr && info->multibyte;
    State::PenShow show;
    show.m = multiply(state->text_matrix, text.ctm);
    show.size = exact_of(text.size);
    show.scaling = exact_of(text.scale_percent) * 0.01;
    show.char_space = exact_of(text.char_space) * show.scaling;
    show.word_space = cursor.multibyte ? 0.0 : exact_of(text.word_space) * show.scaling;
    show.rise = exact_of(text.rise);
    show.dxscale = 0.001 * show.size * show.scaling;
    try {
        state->pen_shows.push_back(show);
    } catch (...) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
    }
    cursor.show = static_cast<uint32_t>(state->pen_shows.size() - 1);
    cursor.dxscale = show.dxscale;
    return cursor;
}

void note_pen_glyph(fz_context* ctx, State* state, PenCursor& cursor, unsigned int code) {
    const auto end = static_cast<uint32_t>(state->pen_offsets.size());
    try {
        state->pen_glyphs.push_back({cursor.show, state->pen_pending, end, cursor.char_space,
                                     !cursor.multibyte && code == 32, code});
    } catch (...) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
    }
    state->pen_pending = end;
    cursor.char_space = true;
}

void note_pen_offset(fz_context* ctx, State* state, PenCursor& cursor, float offset) {
    try {
        state->pen_offsets.push_back(exact_of(offset) * cursor.dxscale);
    } catch (...) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
    }
    cursor.char_space = true;
}

// The number of glyphs a string shows in the current font, each noted for the pen. Glyphs of
// codes that the font leaves without a character are noted by their place in the line (MuPDF
// draws them as defined ones).
size_t count_codes(fz_context* ctx, State* state, const char* str, size_t len, PenCursor& pen) {
    pdf_font_desc* font = state->text.font;
    if (font == nullptr || font->encoding == nullptr) {
        for (size_t k = 0; k < len; ++k) note_pen_glyph(ctx, state, pen, static_cast<unsigned char>(str[k]));
        return len;
    }
    const FontInfo* info = current_font_info(state);
    if (info != nullptr && info->unmapped.empty()) info = nullptr;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(str));
    unsigned char* end = s + len;
    size_t n = 0;
    while (s < end) {
        unsigned int code = 0;
        const int used = pdf_decode_cmap(font->encoding, s, end, &code);
        s += used > 0 ? used : 1;
        note_pen_glyph(ctx, state, pen, code);
        if (info != nullptr && code < info->unmapped.size() && info->unmapped[code] != 0) {
            try {
                state->unmapped_glyphs.push_back(state->glyphs_shown + n);
            } catch (...) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
            }
        }
        ++n;
    }
    return n;
}

void on_Tc(fz_context* ctx, pdf_processor* proc, float char_space) {
    State* state = state_in(ctx);
    state->ops.Tc(ctx, proc, char_space);
    state->text.char_space = char_space;
}
void on_Tz(fz_context* ctx, pdf_processor* proc, float scale) {
    State* state = state_in(ctx);
    state->ops.Tz(ctx, proc, scale);
    state->text.scale = scale / 100;
    state->text.scale_percent = scale;
}
void on_Tw(fz_context* ctx, pdf_processor* proc, float word_space) {
    State* state = state_in(ctx);
    state->ops.Tw(ctx, proc, word_space);
    state->text.word_space = word_space;
}
void on_Ts(fz_context* ctx, pdf_processor* proc, float rise) {
    State* state = state_in(ctx);
    state->ops.Ts(ctx, proc, rise);
    state->text.rise = rise;
}
void on_cm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    State* state = state_in(ctx);
    state->ops.cm(ctx, proc, a, b, c, d, e, f);
    state->text.ctm = multiply(exact_of(fz_make_matrix(a, b, c, d, e, f)), state->text.ctm);
}
void on_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    State* state = state_in(ctx);
    state->ops.Tf(ctx, proc, name, font, size);
    state->text.font = font;
    state->text.size = size;
}
void on_Tj(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    State* state = state_in(ctx);
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.Tj(ctx, proc, str, len);
}
void on_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    State* state = state_in(ctx);
    size_t glyphs = 0;
    bool opens_with_offset = false;
    bool first = true;
    PenCursor pen = begin_pen_show(ctx, state);
    for (int i = 0, n = pdf_array_len(ctx, array); i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item)) {
            glyphs += count_codes(ctx, state, pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item), pen);
        } else if (pdf_is_number(ctx, item)) {
            note_pen_offset(ctx, state, pen, pdf_to_real(ctx, item));
            if (first) opens_with_offset = true;
        }
        if (pdf_is_string(ctx, item) || pdf_is_number(ctx, item)) first = false;
    }
    note_show(ctx, state, glyphs, opens_with_offset);
    state->ops.TJ(ctx, proc, array);
}

void on_BT(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.BT(ctx, proc);
    pdf_tos_set_matrix(&state->tos, 1, 0, 0, 1, 0, 0);
    state->text_matrix = Mat{};
    reset_line(state);
}
void on_ET(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.ET(ctx, proc);
    reset_line(state);
}
void on_q(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    try {
        state->saved_text.push_back(state->text);
    } catch (...) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
    }
    state->ops.q(ctx, proc);
}
void on_Q(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    state->ops.Q(ctx, proc);
    if (!state->saved_text.empty()) {
        state->text = state->saved_text.back();
        state->saved_text.pop_back();
    }
}
void on_TL(fz_context* ctx, pdf_processor* proc, float leading) {
    State* state = state_in(ctx);
    state->ops.TL(ctx, proc, leading);
    state->text.leading = leading;
}
// The layout engine's text matrix moved by Td and TD, and by T* (its leading is -TL).
void move_text_matrix(State* state, double tx, double ty) {
    Mat& m = state->text_matrix;
    m = {m.a, m.b, m.c, m.d, tx * m.a + ty * m.c + m.e, tx * m.b + ty * m.d + m.f};
}
void next_text_line(State* state) {
    Mat& m = state->text_matrix;
    const double leading = -exact_of(state->text.leading);
    m = {m.a, m.b, m.c, m.d, leading * m.c + m.e, leading * m.d + m.f};
}

void on_Td(fz_context* ctx, pdf_processor* proc, float tx, float ty) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Td(ctx, proc, tx, ty);
    pdf_tos_translate(&state->tos, tx, ty);
    move_text_matrix(state, exact_of(tx), exact_of(ty));
}
void on_TD(fz_context* ctx, pdf_processor* proc, float tx, float ty) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.TD(ctx, proc, tx, ty);
    state->text.leading = -ty;
    pdf_tos_translate(&state->tos, tx, ty);
    move_text_matrix(state, exact_of(tx), exact_of(ty));
}
void on_Tm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Tm(ctx, proc, a, b, c, d, e, f);
    pdf_tos_set_matrix(&state->tos, a, b, c, d, e, f);
    state->text_matrix = exact_of(fz_make_matrix(a, b, c, d, e, f));
}
void on_Tstar(fz_context* ctx, pdf_processor* proc) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    state->ops.Tstar(ctx, proc);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
}
void on_squote(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.squote(ctx, proc, str, len);
}
void on_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
    State* state = state_in(ctx);
    start_line(ctx, proc, state);
    pdf_tos_newline(&state->tos, state->text.leading);
    next_text_line(state);
    state->text.char_space = ac;
    state->text.word_space = aw;
    PenCursor pen = begin_pen_show(ctx, state);
    note_show(ctx, state, count_codes(ctx, state, str, len, pen), false);
    state->ops.dquote(ctx, proc, aw, ac, str, len);
}

void follow_text_lines(pdf_processor* proc, State* state) {
    State::TextOps& ops = state->ops;
    ops = {proc->op_BT, proc->op_ET, proc->op_q, proc->op_Q, proc->op_TL, proc->op_Td, proc->op_TD,
           proc->op_Tm, proc->op_Tstar, proc->op_squote, proc->op_dquote, proc->op_Tc, proc->op_Tz,
           proc->op_Tf, proc->op_Tj, proc->op_TJ, proc->op_Tw, proc->op_Ts, proc->op_cm};
    proc->op_Tw = on_Tw;
    proc->op_Ts = on_Ts;
    proc->op_cm = on_cm;
    proc->op_Tc = on_Tc;
    proc->op_Tz = on_Tz;
    proc->op_Tf = on_Tf;
    proc->op_Tj = on_Tj;
    proc->op_TJ = on_TJ;
    proc->op_BT = on_BT;
    proc->op_ET = on_ET;
    proc->op_q = on_q;
    proc->op_Q = on_Q;
    proc->op_TL = on_TL;
    proc->op_Td = on_Td;
    proc->op_TD = on_TD;
    proc->op_Tm = on_Tm;
    proc->op_Tstar = on_Tstar;
    proc->op_squote = on_squote;
    proc->op_dquote = on_dquote;
    pdf_tos_set_matrix(&state->tos, 1, 0, 0, 1, 0, 0);
    state->text = State::TextState{};
    state->text.ctm = state->page_ctm;
    state->text_matrix = Mat{};
    state->saved_text.clear();
    reset_line(state);
}

// Form XObjects are figures: their content is marked, and their fonts are learnt first.
void on_do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_resources) {
    State* state = state_in(ctx);
    pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
    if (state->with_chars && resources != nullptr && !state->register_fonts(resources))
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot record fonts");
    state->figure_depth++;
    const pdf_text_object_state tos = state->tos;
    const State::TextState text = state->text;
    const Mat text_matrix = state->text_matrix;
    const size_t saved = state->saved_text.size();
    fz_try(ctx) { state->original_do_form(ctx, proc, name, form, page_resources); }
    fz_always(ctx) {
        state->figure_depth--;
        state->tos = tos;
        state->text = text;
        state->text_matrix = text_matrix;
        while (state->saved_text.size() > saved) state->saved_text.pop_back();
        reset_line(state);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

fz_device* new_collector(fz_context* ctx, State* state) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        CollectorDevice* collector = fz_new_derived_device(ctx, CollectorDevice);
        collector->state = state;
        collector->super.fill_path = on_fill_path;
        collector->super.stroke_path = on_stroke_path;
        if (state->with_chars) {
            collector->super.fill_text = on_fill_text;
            collector->super.stroke_text = on_stroke_text;
            collector->super.clip_text = on_clip_text;
            collector->super.clip_stroke_text = on_clip_stroke_text;
            collector->super.ignore_text = on_ignore_text;
        }
        dev = &collector->super;
    }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

// Paths only: text is neither laid out nor shown. The fonts are still loaded by Tf and every
// operator still parses, so a damaged stream fails as it does with text.
void note_skipped(fz_context* ctx) { state_in(ctx)->text_skipped = true; }
void skip_Tj(fz_context* ctx, pdf_processor*, char*, size_t) { note_skipped(ctx); }
void skip_TJ(fz_context* ctx, pdf_processor*, pdf_obj*) { note_skipped(ctx); }
void skip_dquote(fz_context* ctx, pdf_processor*, float, float, char*, size_t) { note_skipped(ctx); }

// Returns 1 when the whole content stream ran without error.
int run_contents(fz_context* ctx, pdf_document* doc, pdf_page* page, fz_device* dev, fz_matrix ctm,
                 fz_cookie* cookie, State* state) {
    pdf_processor* proc = nullptr;
    int ok = 1;
    fz_var(proc);
    fz_try(ctx) {
        pdf_obj* resources = pdf_page_resources(ctx, page);
        pdf_obj* contents = pdf_page_contents(ctx, page);
        proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, cookie);
        state->original_do_form = proc->op_Do_form;
        proc->op_Do_form = on_do_form;
        if (state->with_chars) {
            follow_text_lines(proc, state);
        } else {
            proc->op_Tj = skip_Tj;
            proc->op_squote = skip_Tj;
            proc->op_TJ = skip_TJ;
            proc->op_dquote = skip_dquote;
        }
        pdf_process_contents(ctx, proc, doc, resources, contents, cookie);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) { pdf_drop_processor(ctx, proc); }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

pdf_obj* page_resources(fz_context* ctx, pdf_page* page) {
    pdf_obj* resources = nullptr;
    fz_var(resources);
    fz_try(ctx) { resources = pdf_page_resources(ctx, page); }
    fz_catch(ctx) { resources = nullptr; }
    return resources;
}

}  // namespace

CharDevice::CharDevice(fz_context* ctx, pdf_document* doc) : state_(std::make_unique<State>()) {
    state_->ctx = ctx;
    state_->doc = doc;
}

CharDevice::~CharDevice() = default;

std::string CharDevice::run(pdf_page* page, fz_matrix ctm, PageContent& out, bool with_chars) {
    fz_context* ctx = state_->ctx;
    state_->out = &out;
    state_->figure_depth = 0;
    state_->with_chars = with_chars;
    state_->text_skipped = false;
    state_->page_ctm = exact_of(ctm);
    if (with_chars) {
        out.chars.reserve(4096);  // a dense page; growing a vector of characters is costly
        if (!state_->register_fonts(page_resources(ctx, page))) {
            out.readable = false;
            return "cannot read the page's fonts";
        }
    }
    fz_device* dev = new_collector(ctx, state_.get());
    if (dev == nullptr) throw RuntimeError("out of memory");
    fz_cookie cookie;
    std::memset(&cookie, 0, sizeof cookie);
    Context& context = *Context::of(ctx);
    void* previous = context.device_state();
    context.set_device_state(state_.get());
    const int ok = run_contents(ctx, state_->doc, page, dev, ctm, &cookie, state_.get());
    context.set_device_state(previous);
    fz_drop_device(ctx, dev);
    // MuPDF goes on past the errors it can recover from, counting them in the cookie; what it
    // interpreted before an error it cannot recover from stays recorded.
    std::string message;
    if (!ok) message = fz_caught_message(ctx);
    else if (cookie.errors > 0) message = "damaged content stream";
    out.readable = message.empty() || !out.chars.empty() || !out.paths.empty() || state_->text_skipped;
    state_->release();
    return message;
}

}  // namespace zanth_tessel::formats::pdf
