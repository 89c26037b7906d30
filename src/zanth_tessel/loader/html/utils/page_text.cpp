#include "zanth_tessel/loader/html/utils/page_text.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <sys/xattr.h>

#include "formats/text/text_decoding.hpp"
#include "zanth_tessel/loader/html/utils/charset_labels.hpp"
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
std::string decode_replacing(const std::string& bytes, std::string_view codec, std::string_view name) {
    text::ReplacedText page = text::decode_text_replacing(bytes, codec);
    if (page.replaced > 0)
        page_text_log()->warning("bytes of the page that do not decode as %.*s: %zu, each shown as U+FFFD",
                                 static_cast<int>(name.size()), name.data(), page.replaced);
    return std::move(page.text);
}

}  // namespace

std::string PageText::charset_parameter(std::string_view content_type) {
    for (const std::string& part : text::split(content_type, ";")) {
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos || text::ascii_lower(text::strip(part.substr(0, equals))) != "charset") continue;
        std::string value = text::strip(part.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return text::ascii_lower(text::strip(value));
    }
    return "";
}

std::string PageText::saved_content_type(const std::string& path) {
    char label[64];
    const ssize_t n = ::getxattr(path.c_str(), CHARSET_ATTRIBUTE, label, sizeof label);
    // No attribute (or a file system that keeps none): the bytes alone tell.
    if (n <= 0) return "";
    return "text/html; charset=" + std::string(label, static_cast<std::size_t>(n));
}

std::string PageText::decode(std::string bytes, std::string_view content_type) {
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    using namespace std::string_view_literals;
    // UTF-32's marks first: UTF-16LE's is a prefix of UTF-32LE's.
    if (starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\xFE\xFF"sv)) return text::decode_text(bytes, "utf-32");
    if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) return text::decode_text(bytes, "utf-16");
    if (starts("\xEF\xBB\xBF"sv)) {
        bytes.erase(0, 3);
        return text::is_valid_utf8(bytes) ? std::move(bytes) : decode_replacing(bytes, "UTF-8", "UTF-8");
    }
    // The reply's word comes before the page's own, as browsers take it.
    if (const std::string served = charset_parameter(content_type); !served.empty()) {
        const std::optional<CharsetLabels::Encoding> encoding = CharsetLabels::find(served);
        if (encoding && encoding->codec.empty())
            throw ValueError("the reply declares the charset '" + served +
                             "', which browsers refuse to read (its escapes can hide markup)");
        if (encoding && encoding->name == "UTF-8" && text::is_valid_utf8(bytes)) return bytes;
        if (encoding) return decode_replacing(bytes, encoding->codec, encoding->name);
        page_text_log()->warning("the reply declares the charset '%s', which is not known: the page itself is read",
                                 served.c_str());
    }
    if (const char* order = utf16_by_zeros(bytes)) return decode_replacing(bytes, order, order);
    const std::string charset = declared_charset(bytes);
    const std::optional<CharsetLabels::Encoding> declared =
        charset.empty() ? std::nullopt : CharsetLabels::find(charset);
    if (declared && declared->codec.empty())
        throw ValueError("the page declares the charset '" + charset +
                         "', which browsers refuse to read (its escapes can hide markup)");
    // ISO-2022-JP switches character sets by escapes in 7-bit bytes: such text is valid UTF-8 (and
    // ASCII) byte for byte, so only the declaration tells it apart.
    if (declared && declared->name == "ISO-2022-JP" && bytes.find('\x1b') != std::string::npos) {
        try {
            return text::decode_text(bytes, declared->codec);
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            // escapes the charset does not know: read on as below
        }
    }
    if (text::is_valid_utf8(bytes)) return bytes;
    if (declared) return decode_replacing(bytes, declared->codec, declared->name);
    if (!charset.empty())
        page_text_log()->warning("the page declares the charset '%s', which is not known: it is read as windows-1252",
                                 charset.c_str());
    // Neither UTF-8 nor declared: the web's default.
    return decode_replacing(bytes, "CP1252", "windows-1252");
}

}  // namespace zanth_tessel::loader
