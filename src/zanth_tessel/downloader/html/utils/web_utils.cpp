/*
 * Checks URLs, turns them into file names and strips their login part. generate_filename_from_url
 * builds on clean_url and adds a random suffix, so two calls with the same URL give different
 * names.
 */
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::downloader::html::utils {

namespace {
// With the 9-byte suffix a name has at most 249 bytes, within the 255 that common file systems
// allow.
constexpr std::size_t kMaxStemBytes = 240;
}  // namespace

bool is_valid_url(std::string_view url) {
    try {
        auto parts = net::urlsplit(url);
        // Both parts are required: "mailto:x" has a scheme but no netloc and is refused.
        return !parts.scheme.empty() && !parts.netloc.empty();
    } catch (const ValueError&) {
        return false;
    }
}

std::string clean_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        bool bad = c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
        char next = bad ? '_' : c;
        if (next == '_' && !out.empty() && out.back() == '_') continue;
        out += next;
    }
    return out;
}

std::string generate_filename_from_url(std::string_view url, int max_filename_len) {
    if (url.find('\0') != std::string_view::npos) throw ValueError("embedded null character in URL");
    std::string token = digest::uuid4();
    token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
    std::string suffix = "_" + token.substr(0, 8);
    std::string base = clean_url(url);
    // A limit of 50 leaves 41 characters for the stem. The stem keeps room for at least one, so a
    // limit below 10 can be exceeded.
    std::size_t room = static_cast<std::size_t>(std::max(1, max_filename_len - static_cast<int>(suffix.size())));
    std::size_t at = 0;
    std::size_t points = 0;
    // Advances by whole UTF-8 characters, so neither limit cuts one in half.
    while (at < base.size() && points < room) {
        std::size_t next = at + 1;
        while (next < base.size() && text::is_continuation_byte(base[next])) ++next;
        if (next > kMaxStemBytes) break;
        at = next;
        ++points;
    }
    return base.substr(0, at) + suffix;
}

std::string without_user_info(std::string_view url) {
    auto sep = url.find("://");
    std::size_t start = sep == std::string_view::npos ? (url.starts_with("//") ? 2 : 0) : sep + 3;
    if (sep == std::string_view::npos && start == 0) return std::string(url);
    // The authority ends here, so an "@" in the path or query is left alone.
    std::size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out.append(url.substr(start + at + 1));
    return out;
}

}  // namespace zanth_tessel::downloader::html::utils
