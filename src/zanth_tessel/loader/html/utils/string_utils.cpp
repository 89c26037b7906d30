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

// The end of the word at `pos`: the next white space, or the end.
std::size_t skip_word(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            if (is_ascii_space(c)) return pos;
            ++pos;
            continue;
        }
        std::size_t next = pos;
        if (text::is_space(text::next_code_point(s, next))) return pos;
        pos = next;
    }
    return pos;
}

}  // namespace

std::string StringUtils::clean_text(std::string_view s) {
    // Word by word: each is copied whole, one space between two.
    std::string out;
    std::size_t pos = skip_space(s, 0);
    if (pos == s.size()) return out;
    out.reserve(s.size() - pos);
    while (pos < s.size()) {
        const std::size_t end = skip_word(s, pos);
        if (!out.empty()) out += ' ';
        out.append(s, pos, end - pos);
        pos = skip_space(s, end);
    }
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
