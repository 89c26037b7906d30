#pragma once
// Whether a PDF font's name says it is bold. Most names say so in words ("Arial-Bold",
// "LMSans10-Bold"); the Type 1 fonts of TeX's Computer Modern and its EC (cm-super) and text
// companion versions say it in their series letters ("CMBX12", "CMSSBX10", "SFSX1095"), so a
// beamer talk's bold slide titles read as regular text by the name test alone.
#include <string_view>

namespace zanth_tessel::parser::pdf_font_weight {

// True when `family` contains "Bold" (case-sensitive), or, once a subset prefix ("ABCDEF+") is
// taken away, it is a bold Computer Modern name (CMB, CMBX, CMBXSL, CMBXTI, CMBSY, CMMIB,
// CMSSBX, CMSSDC followed by the design size) or a bold EC, cm-super or text companion name
// (EC, SF or TC, then BX, BL, BI, RB, XC, SX or SO, then the four digits of the design size),
// in either case.
bool is_bold(std::string_view family);

}  // namespace zanth_tessel::parser::pdf_font_weight
