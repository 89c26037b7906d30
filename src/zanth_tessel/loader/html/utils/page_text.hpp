#pragma once
// The text of a saved web page: pages are saved as bytes in whatever encoding they were served in.
#include <string>
#include <string_view>

namespace zanth_tessel::loader {

class PageText {
public:
    // By the byte-order mark (UTF-8, UTF-16 or UTF-32, the mark dropped), else as UTF-16 when every
    // other byte of the start is zero, else as ISO-2022-JP when declared and the bytes hold its
    // escapes (its 7-bit text is valid UTF-8 too), else as UTF-8 when the bytes are valid UTF-8,
    // else in the charset a <meta> of the first 1024 bytes declares, read as browsers read its
    // label (CharsetLabels: ISO-8859-1 as windows-1252, EUC-KR as the Unified Hangul Code, ...),
    // else as windows-1252 (the web's default; also for an unknown label, with a warning). Bytes
    // that do not decode become U+FFFD, with a warning, instead of the whole page being read in
    // another charset. ValueError for a label of the charsets browsers refuse (ISO-2022-KR, ...).
    static std::string decode(const std::string& bytes);
    // The charset a <meta> declares in the first 1024 bytes (lower case), or "".
    static std::string declared_charset(std::string_view bytes);
};

}  // namespace zanth_tessel::loader
