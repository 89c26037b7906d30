#pragma once
// The text of a web page: pages arrive, and are saved, as bytes in whatever encoding they were
// served in.
#include <string>
#include <string_view>

namespace zanth_tessel::loader {

class PageText {
public:
    // The freedesktop.org extended attribute a downloader leaves on a saved file whose reply
    // named its charset (the file holds the bytes as served, the header's word is kept beside).
    static constexpr const char* CHARSET_ATTRIBUTE = "user.charset";

    // By the byte-order mark (UTF-8, UTF-16 or UTF-32, the mark dropped), else in the charset the
    // reply's `content_type` names (a label browsers know; an unknown one is warned about and
    // passed over, as browsers do), else as UTF-16 when every
    // other byte of the start is zero, else as ISO-2022-JP when declared and the bytes hold its
    // escapes (its 7-bit text is valid UTF-8 too), else as UTF-8 when the bytes are valid UTF-8,
    // else in the charset a <meta> of the first 1024 bytes declares, read as browsers read its
    // label (CharsetLabels: ISO-8859-1 as windows-1252, EUC-KR as the Unified Hangul Code, ...),
    // else as windows-1252 (the web's default; also for an unknown label, with a warning). Bytes
    // that do not decode become U+FFFD, with a warning, instead of the whole page being read in
    // another charset. ValueError for a label of the charsets browsers refuse (ISO-2022-KR, ...).
    // A valid UTF-8 page read as UTF-8 moves through uncopied.
    static std::string decode(std::string bytes, std::string_view content_type = {});
    // The reply's Content-Type as far as a saved file keeps it (its CHARSET_ATTRIBUTE), or "".
    static std::string saved_content_type(const std::string& path);
    // The charset parameter of a Content-Type value (lower case, quotes removed), or "".
    static std::string charset_parameter(std::string_view content_type);
    // The charset a <meta> declares in the first 1024 bytes (lower case), or "".
    static std::string declared_charset(std::string_view bytes);
};

}  // namespace zanth_tessel::loader
