#include "formats/html/remove_tags.hpp"

namespace zanth_tessel::html {

// Hand-written instead of a regex: "</?" then one or more characters other than " ", ">" and
// "/", then the shortest run up to the next ">". A "<" that does not start such a match stays.
std::string remove_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (s[pos] != '<') {
            out += s[pos++];
            continue;
        }
        std::size_t name = pos + 1;
        if (name < s.size() && s[name] == '/') ++name;
        bool has_name = name < s.size() && s[name] != ' ' && s[name] != '>' && s[name] != '/';
        // The name takes at least one character; the lazy ".*?>" then finds the first ">" after it.
        std::size_t close = has_name ? s.find('>', name + 1) : std::string_view::npos;
        if (!has_name || close == std::string_view::npos) {
            // Without the slash the name would start at "/", which it may not: no match here.
            out += s[pos++];
            continue;
        }
        pos = close + 1;
    }
    return out;
}

}  // namespace zanth_tessel::html
