#include "zanth_tessel/loader/html/utils/page_text.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "formats/text/text_decoding.hpp"
#include "platform/zanth_core/logger_manager.hpp"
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

// The codec of a declared label as browsers read it: Shift_JIS pages hold the wider windows-31j
// set (circled numbers, NEC and IBM kanji) and GB2312/GBK pages the GB18030 set; reading them by
// the narrow sets fails on one such character.
std::string web_codec(const std::string& charset) {
    static constexpr std::string_view kShiftJis[] = {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji",
                                                     "csshiftjis", "windows-31j", "ms932"};
    static constexpr std::string_view kGbk[] = {"gb2312", "gb_2312", "gb_2312-80", "gbk", "x-gbk", "chinese",
                                                "csgb2312", "csiso58gb231280", "iso-ir-58"};
    for (std::string_view label : kShiftJis)
        if (charset == label) return "cp932";
    for (std::string_view label : kGbk)
        if (charset == label) return "gb18030";
    // A page without UTF-16's zero bytes that declares it is read as UTF-8, as browsers do.
    if (charset == "utf-16" || charset == "utf-16le" || charset == "utf-16be") return "utf-8";
    return charset;
}

// UTF-16 without a byte-order mark: markup is mostly ASCII, which leaves a zero in every other
// byte (the second of each pair in little-endian order, the first in big-endian), and text in
// the 8-bit encodings holds no zeros.
const char* utf16_by_zeros(std::string_view bytes) {
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    if (pairs < 2) return nullptr;
    std::size_t first = 0, second = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        first += bytes[2 * i] == '\0';
        second += bytes[2 * i + 1] == '\0';
    }
    if (2 * second >= pairs && 10 * first < pairs) return "utf-16-le";
    if (2 * first >= pairs && 10 * second < pairs) return "utf-16-be";
    return nullptr;
}

const std::shared_ptr<zanth_tessel::logging::Logger>& page_text_log() {
    static const std::shared_ptr<zanth_tessel::logging::Logger> instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.page_text");
    return instance;
}

// The page in `codec`, a byte that does not decode replaced (and said so), as browsers show it.
std::string decode_replacing(const std::string& bytes, const std::string& codec) {
    text::ReplacedText page = text::decode_text_replacing(bytes, codec);
    if (page.replaced > 0)
        page_text_log()->warning("bytes of the page that do not decode as %s: %zu, each shown as U+FFFD", codec.c_str(), page.replaced);
    return std::move(page.text);
}

}  // namespace

std::string PageText::decode(const std::string& bytes) {
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    using namespace std::string_view_literals;
    // UTF-32's marks first: UTF-16LE's is a prefix of UTF-32LE's.
    if (starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\xFE\xFF"sv)) return text::decode_text(bytes, "utf-32");
    if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) return text::decode_text(bytes, "utf-16");
    if (const char* order = utf16_by_zeros(bytes)) return decode_replacing(bytes, order);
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
            return decode_replacing(bytes, web_codec(charset));
        } catch (const LookupError&) {
            page_text_log()->warning("the page declares the charset '%s', which is not known: it is read as windows-1252",
                           charset.c_str());
        }
    }
    // Neither UTF-8 nor declared: the web's default.
    return decode_replacing(bytes, "cp1252");
}

}  // namespace zanth_tessel::loader
