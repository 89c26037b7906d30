#include "zanth_tessel/loader/html/utils/string_utils.hpp"

#include "support/text.hpp"

namespace zanth_tessel::loader {

std::string StringUtils::clean_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        unsigned char c = static_cast<unsigned char>(s[pos]);
        bool space;
        if (c < 0x80) {
            space = (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);  // Python's ASCII white space
            ++pos;
        } else {
            space = text::is_space(text::next_code_point(s, pos));
        }
        if (space) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(s.substr(start, pos - start));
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
