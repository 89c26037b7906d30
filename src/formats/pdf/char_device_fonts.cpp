// CharDevice::State: the page's fonts, their widths and how their codes read.
#include "formats/pdf/char_device_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/pdf/standard_widths.hpp"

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

// The font dictionary named `name` in a resource dictionary, or null.
pdf_obj* named_font(fz_context* ctx, pdf_obj* resources, const char* name) {
    pdf_obj* dict = nullptr;
    fz_var(dict);
    fz_try(ctx) {
        dict = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), name);
        if (!pdf_is_dict(ctx, dict)) dict = nullptr;
    }
    fz_catch(ctx) { dict = nullptr; }
    return dict;
}

}  // namespace

bool CharDevice::State::register_font(const char* name, const fz_font* used) noexcept {
    if (used == nullptr || fonts.count(used) != 0 || resources.empty()) return true;
    try {
        pdf_obj* dict = named_font(ctx, resources.back(), name);
        if (dict == nullptr) return true;
        // MuPDF has loaded this font for the operator: this finds it in its store.
        pdf_font_desc* desc = try_load_font(ctx, doc, resources.back(), dict);
        if (desc == nullptr) return true;
        if (desc->font != used) {
            pdf_drop_font(ctx, desc);
            return true;
        }
        RawFontInfo raw;
        read_font_info(ctx, dict, &raw);
        FontInfo info;
        info.fontname = raw.fontname;
        info.descent = raw.descent;
        info.desc = desc;
        info.standard = raw.standard != 0;
        if (info.standard) info.standard_font = standard_font(info.fontname);
        info.pen = true;
        info.multibyte = raw.multibyte != 0;
        info.pen_descent = raw.descent_milli * 0.001;
        unsigned char unmapped[256];
        if (info.standard && read_unmapped_codes(ctx, dict, unmapped) > 0)
            info.unmapped.assign(unmapped, unmapped + 256);
        info.dict = dict;
        double exact[256];
        const int widths = raw.type3 != 0 ? read_type3_widths(ctx, dict, raw.hscale, exact, 256)
                                          : read_exact_widths(ctx, dict, exact, 256);
        if (widths == 256) info.exact_widths.assign(exact, exact + 256);
        fonts.emplace(desc->font, std::move(info));
        return true;
    } catch (...) {
        return false;
    }
}

FontInfo& CharDevice::State::font_info(fz_font* font) {
    auto it = fonts.find(font);
    if (it != fonts.end()) return it->second;
    FontInfo info;
    info.fontname = fz_font_name(ctx, font);
    info.descent = fz_font_descender(ctx, font);
    return fonts.emplace(font, std::move(info)).first->second;
}

int CharDevice::State::cid_of(FontInfo& info, int gid) {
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
int CharDevice::State::shown_cid(FontInfo& info, size_t glyph, int gid) {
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

int CharDevice::State::lookup_cid(pdf_font_desc* desc, uint32_t code) {
    return desc->encoding != nullptr ? pdf_lookup_cmap(desc->encoding, code) : -1;
}

// The layout engine's reading of code `cid` where it is not MuPDF's: a code its /ToUnicode
// map reads as nothing, or that MuPDF leaves unmapped; a /ToUnicode entry MuPDF does not
// keep (it drops a destination longer than PDF_MRANGE_CAP characters and reads the glyph
// name instead); a code MuPDF reads through no /ToUnicode entry (by glyph name or encoding),
// including one whose glyph name reads as nothing (MuPDF guesses from names such as "a50").
// Null: MuPDF's reading stands.
const CodeReading* CharDevice::State::reading_of(const FontInfo& info, int cid, bool unmapped) const {
    if (info.readings == nullptr || cid < 0 || static_cast<size_t>(cid) >= info.readings->codes.size()) return nullptr;
    const CodeReading& reading = info.readings->codes[cid];
    if (!reading.known && !reading.unread) return nullptr;
    const bool mupdf_to_unicode = mupdf_maps(info, cid);
    if (reading.to_unicode) return reading.text.empty() || unmapped || !mupdf_to_unicode ? &reading : nullptr;
    return mupdf_to_unicode ? nullptr : &reading;
}

// Whether MuPDF's /ToUnicode map of the font has an entry for `cid`.
bool CharDevice::State::mupdf_maps(const FontInfo& info, int cid) {
    if (info.desc == nullptr || info.desc->to_unicode == nullptr) return false;
    int many[256];  // MuPDF writes at most PDF_MRANGE_CAP
    return pdf_lookup_cmap_full(info.desc->to_unicode, static_cast<unsigned int>(cid), many) > 0;
}

bool CharDevice::State::is_unmapped(const FontInfo& info, int code) {
    return code >= 0 && static_cast<size_t>(code) < info.unmapped.size() && info.unmapped[code] != 0;
}

double CharDevice::State::width_of(FontInfo& info, int cid) {
    if (cid < 0 || cid > 0xFFFF) return pdf_lookup_hmtx(ctx, info.desc, cid).w / 1000.0;
    const auto slot = static_cast<size_t>(cid);
    if (slot >= info.widths.size())
        info.widths.resize(std::max<size_t>(slot + 1, 256), std::numeric_limits<double>::quiet_NaN());
    double& width = info.widths[slot];
    if (std::isnan(width)) width = pdf_lookup_hmtx(ctx, info.desc, cid).w / 1000.0;
    return width;
}

}  // namespace zanth_tessel::formats::pdf
