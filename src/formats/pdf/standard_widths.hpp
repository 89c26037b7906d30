#pragma once
// Advance widths of the standard 14 fonts by Unicode character, in 1/1000 em, as the layout
// analysis measures a standard font: by the character a glyph reads as, not by the file's /Widths.
#include <string>

namespace zanth_tessel::formats::pdf {

// The width of `cp` in the standard font named `font_name` (canonical name, e.g. "Times-Roman"),
// or -1 when the font or the character is not among them.
int standard_width(const std::string& font_name, char32_t cp);

}  // namespace zanth_tessel::formats::pdf
