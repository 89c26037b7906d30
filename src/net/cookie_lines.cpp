/*
 * Reads single lines of a tab-separated cookie file: one function reduces a line to an identity
 * key, the other collects the values whose domain fits a URL's host. Both drop the HttpOnly mark
 * first, because it is glued to the domain field, and neither keeps state between calls.
 */
#include "net/cookie_lines.hpp"

#include "net/url.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::http {

std::string cookie_key(std::string_view line) {
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) line.remove_prefix(kHttpOnly.size());
    std::string key;
    int field = 0;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto end = line.find('\t', start);
        if (end == std::string_view::npos) end = line.size();
        // Each part ends in a tab, so neighbouring fields cannot run together: domain "a", path
        // "/", name "n" give "a\t/\tn\t".
        if (field == 0 || field == 2 || field == 5) {
            key.append(line.substr(start, end - start));
            key += '\t';
        }
        ++field;
        start = end + 1;
    }
    return key;
}

std::vector<std::string> jar_values_for(const std::vector<std::string>& lines, const std::string& url) {
    std::string host;
    try {
        auto name = urlsplit(url).hostname();
        if (!name) return {};
        host = text::ascii_lower(*name);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> values;
    for (std::string_view line : lines) {
        if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at <= line.size();) {
            std::size_t end = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        // An empty value after the last tab still counts as the seventh field; shorter lines are
        // passed over.
        if (fields.size() < 7) continue;
        std::string domain = text::ascii_lower(fields[0]);
        if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        // The dot belongs to the suffix, so "a.com" admits "x.a.com" but not "xa.com".
        bool matches = host == domain || (fields[1] == "TRUE" && host.ends_with("." + domain));
        if (matches) values.emplace_back(fields[6]);
    }
    return values;
}

}  // namespace zanth_tessel::net::http
