#pragma once
// Advance widths of the standard 14 fonts by Unicode character, in 1/1000 em, as the layout
// analysis measures a standard font: by the character a glyph reads as, not by the file's /Widths.
#include <string>

namespace zanth_tessel::formats::pdf {

// The standard font named `font_name` (canonical name, e.g. "Times-Roman") as a number for
// standard_width, or -1 when it is none of them. Looked up once per font, not per glyph.
int standard_font(const std::string& font_name);

// The width of `cp` in standard font `font` (from standard_font), or -1 when `font` is -1 or the
// character is not among its metrics.
int standard_width(int font, char32_t cp);

}  // namespace zanth_tessel::formats::pdf
