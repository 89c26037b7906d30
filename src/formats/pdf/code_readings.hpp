#pragma once
// What each code of a simple font reads as in the layout analysis this library reproduces.
//
// That analysis reads a code through the font's /ToUnicode map where it has the code (a
// destination decoded as UTF-16BE, an odd last byte dropped, so a one-byte destination reads as
// nothing); else through the font's encoding: the base encoding (StandardEncoding unless named),
// with each /Differences name that it can read (the Adobe glyph list, "uniXXXX", "uXXXX",
// suffixes after "." dropped, "_" joining components) put over the base encoding's character,
// and a name it cannot read leaving that character in place. An embedded Type 1 font without
// /Encoding is read through the "dup code /name put" entries of its program instead, and codes
// it does not name have no reading. MuPDF reads glyphs in its own ways (heuristics for unknown
// names, a name's code taken as ASCII), which differ from it on TeX and symbol fonts.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

struct CodeReading {
    bool known = false;     // false: no reading (the glyph stays as MuPDF reads it)
    bool to_unicode = false;  // from the /ToUnicode map
    bool unread = false;    // not known: the font names the glyph, by a name that reads as nothing
    std::string text;       // UTF-8; may be empty
};

// Codes 0 to 255 of a simple font dictionary (Type 1, TrueType, Type 3); empty for a composite
// font, a symbolic font with neither an encoding nor a Type 1 program (read as MuPDF reads it), or
// a dictionary MuPDF cannot read.
std::vector<CodeReading> read_code_readings(fz_context* ctx, pdf_obj* font_dict);

// The /ToUnicode destinations of a font dictionary (simple or composite) that are longer than
// MuPDF keeps (PDF_MRANGE_CAP UTF-16 units; it drops them whole), by code, as UTF-8.
std::unordered_map<uint32_t, std::string> read_long_to_unicode(fz_context* ctx, pdf_obj* font_dict);

// A glyph name as the reference reads it, or false where it cannot.
bool read_glyph_name(const std::string& name, std::string& out);

}  // namespace zanth_tessel::formats::pdf
