/*
 * Makes text that came from a server fit to quote, by escaping its control bytes or by cutting the
 * blanks around it.
 */
#include "net/server_text.hpp"

namespace zanth_tessel::net::http {

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8, pass through unchanged and the shift below
        // gives an index from 0 to 15.
        auto b = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (b < 0x20 || b == 0x7f) out += {'\\', 'x', digits[b >> 4], digits[b & 15]};
        else out += c;
    }
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace zanth_tessel::net::http
