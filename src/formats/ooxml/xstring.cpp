/*
 * Decodes _xHHHH_ escapes, each a UTF-16 code unit in hex, within a text. decode_xstring scans
 * from left to right, asks escape_at at each underscore, and joins two neighbouring escapes that
 * form a surrogate pair. A null, a lone surrogate or an incomplete escape stays as written.
 */
#include "formats/ooxml/xstring.hpp"

#include <optional>

#include "support/utf8.hpp"

namespace zanth_tessel::ooxml {
namespace {

constexpr std::size_t kEscapeLength = 7;  // "_xHHHH_"

int xstring_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape at `pos`, or nullopt when none starts there.
std::optional<char32_t> escape_at(std::string_view text, std::size_t pos) {
    // The length test comes first and keeps the indexing in bounds, also when pos is at the end of
    // the text.
    if (pos + kEscapeLength > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_')
        return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        int digit = xstring_hex_digit(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string decode_xstring(std::string_view text) {
    std::size_t pos = text.find("_x");
    if (pos == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, pos));
    out.reserve(text.size());
    while (pos < text.size()) {
        std::optional<char32_t> unit = text[pos] == '_' ? escape_at(text, pos) : std::nullopt;
        if (!unit || *unit == 0 || is_low_surrogate(*unit)) {
            // Only one character is copied, so the closing underscore can still open the next
            // escape: _x0000_x0041_ becomes _x0000A.
            out += text[pos++];
            continue;
        }
        if (is_high_surrogate(*unit)) {
            std::optional<char32_t> low = escape_at(text, pos + kEscapeLength);
            if (!low || !is_low_surrogate(*low)) {
                out += text[pos++];
                continue;
            }
            // The escapes D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            text::append_code_point(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            pos += 2 * kEscapeLength;
            continue;
        }
        text::append_code_point(out, *unit);
        // Decoded characters are not scanned again: _x005F_x0041_ gives the literal text _x0041_.
        pos += kEscapeLength;
    }
    return out;
}

}  // namespace zanth_tessel::ooxml
