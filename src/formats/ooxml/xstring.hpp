#pragma once
// Office text (the ST_Xstring type) carries characters that XML 1.0 cannot hold, such as a
// vertical tab or a backspace, as "_xHHHH_": four hex digits giving a UTF-16 code unit, and
// "_x005F_" for an underscore that would otherwise start such an escape.
#include <string>
#include <string_view>

namespace zanth_tessel::ooxml {

// `text` with each escape replaced by its character: "_x000B_" becomes "\v" (the same character
// a line break reads as), "_x005F_x0008_" the text "_x0008_", and a surrogate pair written as two
// escapes one code point. An escape that names no character stays as written: a lone surrogate
// half, and "_x0000_" (a NUL ends the text for many consumers).
std::string decode_xstring(std::string_view text);

}  // namespace zanth_tessel::ooxml
