/*
 * Builds two string forms of a URL: a canonical one, in which different spellings of the same
 * address come out equal, and a safe one, which escapes each part as needed but keeps the query's
 * order. Both trim the ends, split the URL, rewrite the parts and join them again. The helpers
 * keep no state. What matters is the order of decoding and escaping, since a step done twice or
 * too early would turn data into delimiters.
 */
#include "net/crawl/canonical_url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "net/url.hpp"

namespace zanth_tessel::net::crawl {

namespace {

constexpr std::string_view kUnreserved = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
// Reserved and unreserved characters, "|" and "%": kept as they are by the canonical form.
constexpr std::string_view kSafe = ":/?#[]@!$&'()*+,;=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~|%";
// Leaves out "#", which inside a path would start a fragment once the URL is joined.
constexpr std::string_view kPathSafe = ":/?[]@!$&'()*+,;=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~|%";
// What the safe form keeps in a path, query and fragment (special schemes escape ' in a query).
constexpr std::string_view kSafest = ":/?@!$&'()*+,;=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%";
constexpr std::string_view kSpecialQuerySafest = ":/?@!$&()*+,;=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%";
// ":", "@", "/" and "%" are missing on purpose: the user and password are decoded before they are
// quoted, so one of these must be escaped again or it would read as a delimiter or an escape.
constexpr std::string_view kUserinfoSafest = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,";

// Percent-escapes every byte outside the unreserved set and `safe` (upper-case hex).
std::string quote(std::string_view bytes, std::string_view safe) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        // When the safe set holds "%", existing escapes pass through unchanged; without it "%41"
        // becomes "%2541". Byte 0xE9 is written as "%E9".
        if (kUnreserved.find(static_cast<char>(c)) != std::string_view::npos ||
            (c != 0 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Form encoding of one query name or value: space as "+", nothing else kept but unreserved.
std::string quote_plus(std::string_view bytes) {
    // A real "+" is not in the safe set and has become "%2B" by now, so the "+" signs made from
    // spaces cannot be confused with it.
    std::string out = quote(bytes, " ");
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

// -1 marks a character that is no hex digit, by which unquote_to_bytes knows a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unquote_to_bytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the sign; anything else stays as written, so
        // "%41%4" gives "A%4".
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Python's unquote: escapes decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string unquote(std::string_view s) {
    std::string bytes = unquote_to_bytes(s);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // The number of continuation bytes the lead byte calls for; 4 marks a byte that cannot
        // start a sequence, such as 0x80 to 0xC1.
        std::size_t need = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 4;
        bool ok = need < 4 && i + need < bytes.size();
        for (std::size_t k = 1; ok && k <= need; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes, i, need + 1);
            i += need + 1;
        } else {
            // Only one byte is skipped, so the next is judged on its own: C3 41 gives the
            // replacement character and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Python's "idna" codec: ASCII labels kept as written (1..63 bytes, the last may be empty),
// other labels through IDNA ToASCII. nullopt where the codec raises.
std::optional<std::string> idna_encode(std::string_view host) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    // Empty labels are kept, so "a.com." splits into "a", "com" and "", and the trailing dot
    // survives the joining.
    for (;;) {
        std::size_t dot = host.find('.', start);
        labels.emplace_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::string label = labels[i];
        bool last = i + 1 == labels.size();
        if (!is_ascii(label)) {
            char* encoded = nullptr;
            if (idn2_to_ascii_8z(label.c_str(), &encoded, IDN2_NFC_INPUT | IDN2_TRANSITIONAL) != IDN2_OK) {
                std::free(encoded);
                return std::nullopt;
            }
            label = encoded;
            std::free(encoded);
        }
        // The length is checked after the conversion, because the ASCII form is what has to fit.
        // "a..b" fails here, while a trailing dot passes.
        if (label.size() >= 64 || (label.empty() && !last)) return std::nullopt;
        if (i) out.push_back('.');
        out += label;
    }
    return out;
}

void strip_c0_and_space(std::string_view& s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
}

// The empty scheme is listed too, so a relative URL has its parameters split off as well.
bool uses_params(std::string_view scheme) {
    static constexpr std::string_view schemes[] = {"",      "ftp",  "hdl",   "prospero", "http", "imap", "https",
                                                   "shttp", "rtsp", "rtspu", "sip",      "sips", "mms",  "sftp", "tel"};
    return std::find(std::begin(schemes), std::end(schemes), scheme) != std::end(schemes);
}

}  // namespace

std::string canonicalize_url(std::string_view url, bool keep_blank_values, bool keep_fragments) {
    strip_c0_and_space(url);
    SplitResult parts = urlsplit(url);
    // urlparse: the parameters after ";" in the last path segment stand apart.
    std::string params;
    if (uses_params(parts.scheme)) {
        std::size_t from = parts.path.rfind('/');
        // The search starts at the last slash, so "/a;x/b;y" gives the path "/a;x/b" and the
        // parameters "y".
        std::size_t semi = parts.path.find(';', from == std::string::npos ? 0 : from);
        if (semi != std::string::npos) {
            params = parts.path.substr(semi + 1);
            parts.path.resize(semi);
        }
    }
    // If the encoding fails, the netloc is kept as it was, so a bad host does not make this step
    // fail.
    std::string netloc = idna_encode(parts.netloc).value_or(parts.netloc);
    std::string path = quote(parts.path, kPathSafe);
    params = quote(params, kSafe);
    std::string query = quote(parts.query, kSafe);

    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // Both "&" and ";" separate pairs, and empty items are dropped. Setting start past the end
    // finishes the loop after the last item.
    while (start <= query.size()) {
        std::size_t amp = query.find_first_of("&;", start);
        std::string_view item = std::string_view(query).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        start = amp == std::string::npos ? query.size() + 1 : amp + 1;
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        // Without keep_blank_values both "a" and "a=" are dropped; with it both come out as "a=".
        if (eq == std::string_view::npos && !keep_blank_values) continue;
        std::string name(item.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
        if (value.empty() && !keep_blank_values) continue;
        // "+" has to become a space before the escapes are decoded, or a "%2B" that stands for a
        // real plus would turn into a space too.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        pairs.emplace_back(unquote_to_bytes(name), unquote_to_bytes(value));
    }
    // Sorting by name and then value makes "b=2&a=1" and "a=1&b=2" equal; repeated pairs are all
    // kept.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        // std::string compares bytes as unsigned char, as Python compares bytes.
        return a < b;
    });
    query.clear();
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query.push_back('&');
        query += quote_plus(name) + "=" + quote_plus(value);
    }

    // Escaped "/" and "?" stay escaped; every other escape is decoded and re-encoded.
    std::string protected_path;
    // Traced for "%2f": it becomes "%252F" here, unquote_to_bytes turns that into "%2F", and quote
    // leaves it alone because "%" is in kPathSafe. A bare decoding would give "/" and change the
    // path's segments.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            char a = path[i + 1], b = path[i + 2];
            if ((a == '2' && (b == 'f' || b == 'F')) || (a == '3' && (b == 'f' || b == 'F'))) {
                protected_path += "%25";
                protected_path.push_back(a);
                protected_path.push_back(b == 'f' ? 'F' : b);
                i += 2;
                continue;
            }
        }
        protected_path.push_back(path[i]);
    }
    path = quote(unquote_to_bytes(protected_path), kPathSafe);
    if (path.empty()) path = "/";

    std::string lowered = netloc;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Joined on only now, so the ";" and the parameters stay out of the decoding done to the path.
    if (!params.empty()) path += ";" + params;
    SplitResult out{parts.scheme, lowered, path, query, keep_fragments ? quote(parts.fragment, kSafe) : ""};
    return urlunsplit(out);
}

// Escapes what a URL part may not hold and leaves the order of the query alone. Since "%" is in
// the path, query and fragment sets, escapes already there are not escaped twice.
std::string safe_url_string(std::string_view url) {
    strip_c0_and_space(url);
    SplitResult parts = urlsplit(url);
    std::string netloc;
    std::string_view raw = parts.netloc;
    // The last "@" ends the userinfo, so an unescaped one in a password stays inside it: the
    // userinfo of "u:p@q@h" goes out as "u:p%40q".
    std::size_t at = raw.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = raw.substr(0, at);
        std::size_t colon = userinfo.find(':');
        // Decoding first avoids double escapes: "%40" becomes "@" and then "%40" again, not
        // "%2540". Without a colon the whole userinfo is taken as the user.
        netloc += quote(unquote(userinfo.substr(0, colon)), kUserinfoSafest);
        if (colon != std::string_view::npos) netloc += ":" + quote(unquote(userinfo.substr(colon + 1)), kUserinfoSafest);
        netloc += "@";
    }
    if (auto host = parts.hostname()) netloc += idna_encode(*host).value_or(*host);
    if (auto port = parts.port()) netloc += ":" + std::to_string(*port);
    // These schemes use the query set without the apostrophe, so "'" goes out as "%27" there;
    // other schemes keep it.
    bool special = parts.scheme == "http" || parts.scheme == "https" || parts.scheme == "ftp" || parts.scheme == "file" ||
                   parts.scheme == "ws" || parts.scheme == "wss";
    SplitResult out{parts.scheme, netloc, quote(parts.path, kSafest),
                    quote(parts.query, special ? kSpecialQuerySafest : kSafest), quote(parts.fragment, kSafest)};
    return urlunsplit(out);
}

}  // namespace zanth_tessel::net::crawl
