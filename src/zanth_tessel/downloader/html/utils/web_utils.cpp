#include "zanth_tessel/downloader/html/utils/web_utils.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::downloader::html::utils {

namespace {
constexpr std::size_t kMaxStemBytes = 240;
}  // namespace

bool is_valid_url(std::string_view url) {
    try {
        auto parts = net::urlsplit(url);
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
    std::size_t room = static_cast<std::size_t>(std::max(1, max_filename_len - static_cast<int>(suffix.size())));
    std::size_t at = 0;
    std::size_t points = 0;
    while (at < base.size() && points < room) {
        std::size_t next = at + 1;
        while (next < base.size() && text::is_continuation_byte(base[next])) ++next;
        if (next > kMaxStemBytes) break;
        at = next;
        ++points;
    }
    return base.substr(0, at) + suffix;
}

}  // namespace zanth_tessel::downloader::html::utils
