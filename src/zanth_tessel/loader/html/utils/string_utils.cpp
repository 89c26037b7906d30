#include "zanth_tessel/loader/html/utils/string_utils.hpp"

#include "support/text.hpp"

namespace zanth_tessel::loader {

namespace {

// Python's ASCII white space.
bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// The end of the white space at `pos` (Python's white space, ASCII read without decoding).
std::size_t skip_space(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) return pos;
            ++pos;
            continue;
        }
        std::size_t next = pos;
        if (!text::is_space(text::next_code_point(s, next))) return pos;
        pos = next;
    }
    return pos;
}

}  // namespace

std::string StringUtils::clean_text(std::string_view s) {
    std::size_t pos = skip_space(s, 0);
    if (pos == s.size()) return {};
    // One pass over the bytes: each word's bytes are written as met, a space owed between two
    // words. ASCII is read without decoding; this runs over every text node of a page.
    std::string out(s.size() - pos, '\0');
    char* const begin = out.data();
    char* o = begin;
    bool owed = false;  // white space met since the last word's byte
    // Printable ASCII (0x21 to 0x7F) is never white space: a run of it is copied in a tight loop.
    auto printable = [](unsigned char c) { return static_cast<unsigned char>(c - 0x21) < 0x5F; };
    while (pos < s.size()) {
        auto c = static_cast<unsigned char>(s[pos]);
        if (printable(c)) {
            if (owed) *o++ = ' ';
            owed = false;
            do {
                *o++ = static_cast<char>(c);
            } while (++pos < s.size() && printable(c = static_cast<unsigned char>(s[pos])));
            continue;
        }
        if (c < 0x80) {
            ++pos;
            if (is_ascii_space(c)) {
                owed = true;
                continue;
            }
            if (owed) *o++ = ' ';
            owed = false;
            *o++ = static_cast<char>(c);
            continue;
        }
        const std::size_t start = pos;
        if (text::is_space(text::next_code_point(s, pos))) {
            owed = true;
            continue;
        }
        if (owed) *o++ = ' ';
        owed = false;
        for (std::size_t i = start; i < pos; ++i) *o++ = s[i];
    }
    out.resize(static_cast<std::size_t>(o - begin));
    return out;
}

std::string StringUtils::remove_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

std::string StringUtils::append_character(std::string_view text_in, std::string_view new_char) {
    if (!text_in.empty() && text_in.back() == '\n') {
        std::string out(text_in.substr(0, text_in.size() - 1));
        out += ' ';
        out.append(new_char);
        out += '\n';
        return out;
    }
    std::string out(text_in);
    out += ' ';
    out.append(new_char);
    return out;
}

}  // namespace zanth_tessel::loader
