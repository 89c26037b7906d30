#include "zanth_tessel/loader/html/utils/page_text.hpp"

#include <cctype>

#include "formats/text/text_decoding.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::loader {

std::string PageText::declared_charset(std::string_view bytes) {
    std::string head = text::lower(bytes.substr(0, 1024));
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
        std::size_t end = head.find('>', meta);
        std::size_t at = head.find("charset", meta);
        if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
        std::size_t pos = head.find('=', at);
        if (pos == std::string::npos) continue;
        ++pos;
        while (pos < head.size() && (head[pos] == ' ' || head[pos] == '"' || head[pos] == '\'')) ++pos;
        std::size_t stop = pos;
        while (stop < head.size() && (std::isalnum(static_cast<unsigned char>(head[stop])) || head[stop] == '-' ||
                                      head[stop] == '_' || head[stop] == ':' || head[stop] == '.'))
            ++stop;
        if (stop > pos) return head.substr(pos, stop - pos);
    }
    return "";
}

namespace {

// Whether `charset` is one of the ISO-2022 encodings, which switch character sets by escape
// sequences in 7-bit bytes: such text is valid UTF-8 (and ASCII) byte for byte, so only the
// declaration tells it apart.
bool is_escape_charset(std::string_view charset) {
    return charset.rfind("iso-2022", 0) == 0 || charset.rfind("iso2022", 0) == 0 || charset.rfind("csiso2022", 0) == 0;
}

}  // namespace

std::string PageText::decode(const std::string& bytes) {
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    using namespace std::string_view_literals;
    // UTF-32's marks first: UTF-16LE's is a prefix of UTF-32LE's.
    if (starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\xFE\xFF"sv)) return text::decode_text(bytes, "utf-32");
    if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) return text::decode_text(bytes, "utf-16");
    std::string charset = declared_charset(bytes);
    if (is_escape_charset(charset) && bytes.find('\x1b') != std::string::npos) {
        try {
            return text::decode_text(bytes, charset);
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            // escapes the charset does not know: read on as below
        }
    }
    if (text::is_valid_utf8(bytes)) return starts("\xEF\xBB\xBF"sv) ? bytes.substr(3) : bytes;
    if (!charset.empty()) {
        try {
            return text::decode_text(bytes, charset);
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            // an unknown or wrong declaration falls back to the web's default
        }
    }
    return text::decode_text(bytes, "cp1252");
}

}  // namespace zanth_tessel::loader
