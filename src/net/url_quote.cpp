/*
 * Encodes, decodes and normalises URL text one byte at a time. The escaping goes through
 * quote_with, and the unescaping through unquote_to_bytes or the loop in requote; the rest chooses
 * a safe set for each URL component and puts the pieces back together. safe_url_string and
 * canonicalize_url split with urlsplit, treat each component separately and join with urlunsplit,
 * while requests_url cuts the string by hand. The order of decoding and quoting matters
 * throughout, since a set that holds "%" keeps existing escapes and one without it escapes them
 * again. The functions share constants but no mutable state.
 */
#include "net/url_quote.hpp"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "net/url.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net {
namespace {

// Indexed by a 4-bit value, so escapes come out in upper case.
constexpr char kHex[] = "0123456789ABCDEF";

// The byte sets w3lib leaves unescaped, by URL component.
constexpr std::string_view kUnreserved = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
// "%" is in the set so that text already escaped is not escaped twice: "a%20b c" becomes
// "a%20b%20c", not "a%2520b%20c".
constexpr std::string_view kSafest = ":/?@!$&'()*+,;=%";           // path, query, fragment
// Differs from kSafest only by lacking the single quote, which therefore becomes %27 in these
// queries.
constexpr std::string_view kSpecialQuerySafest = ":/?@!$&()*+,;=%";  // query of http, https, ftp, ws...
// Neither "%" nor ":" nor "@" is here: safe_url_string unescapes user info before quoting it, so a
// decoded delimiter must be escaped again or it would split the netloc elsewhere.
constexpr std::string_view kUserinfoSafest = "!$&'()*+,";
constexpr std::string_view kSafeChars = ":/?#[]@!$&'()*+,;=|%";  // canonical form
// kSafeChars without "#": canonicalize_url decodes the path before its last quoting, and a "#"
// that came from %23 would otherwise start a fragment.
constexpr std::string_view kPathSafeChars = ":/?[]@!$&'()*+,;=|%";

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Gives 0 to 15, or -1 for a character that is not a hex digit, which unquote_to_bytes tests
// before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quote_with(std::string_view text, std::string_view safe) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // The range test comes first, so a non-ASCII byte is escaped even when the caller's safe
        // set contains it.
        if (c < 0x80 && (kUnreserved.find(ch) != std::string_view::npos || safe.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            // The high half of the byte goes first: 0xE9 gives index 14, then 9, hence "%E9".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string strip_c0_and_space(std::string_view s) {
    // Compared as unsigned, or the bytes of a UTF-8 character at either end could count as below
    // 0x20 and be cut off.
    auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && outer(s.front())) s.remove_prefix(1);
    while (!s.empty() && outer(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Checks an all-ASCII host without changing it, letter case included. Only the last label may be
// empty, which allows one trailing dot: "a.b." passes and "a..b" throws.
std::string ascii_label_check(std::string_view host) {
    auto labels = text::split(host, ".");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        bool last = i + 1 == labels.size();
        if ((!last && labels[i].empty()) || labels[i].size() > 63) throw ValueError("label empty or too long");
    }
    return std::string(host);
}

// Converts one label by way of UTF-16, the form ICU works on. The result is 1 to 63 characters
// long; every failure becomes the same ValueError, which idna_or_raw can catch.
std::string idna_label(const std::string& label) {
    if (label.empty()) throw ValueError("label empty or too long");
    if (is_ascii(label)) {
        if (label.size() > 63) throw ValueError("label empty or too long");
        return label;
    }
    UErrorCode status = U_ZERO_ERROR;
    // A label that needs more than 256 UTF-16 units makes ICU report an overflow, which is a
    // failure status and so ends in the ValueError below.
    std::array<UChar, 256> wide{};
    int32_t wide_length = 0;
    u_strFromUTF8(wide.data(), wide.size(), &wide_length, label.data(), static_cast<int32_t>(label.size()), &status);
    if (U_FAILURE(status)) throw ValueError("label empty or too long");
    std::array<UChar, 256> ascii{};
    UParseError parse_error{};
    // ICU marks its IDNA 2003 call deprecated in favour of UTS 46, whose mappings differ from
    // Python's codec (which this mirrors).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    int32_t length = uidna_toASCII(wide.data(), wide_length, ascii.data(), ascii.size(), UIDNA_DEFAULT, &parse_error,
                                   &status);
#pragma GCC diagnostic pop
    if (U_FAILURE(status) || length <= 0 || length > 63) throw ValueError("label empty or too long");
    std::string out;
    // Narrowing each unit to char loses nothing, because the ToASCII result is ASCII.
    for (int32_t i = 0; i < length; ++i) out += static_cast<char>(ascii[static_cast<std::size_t>(i)]);
    return out;
}

// The IDNA form of `host`, or `host` unchanged where the codec refuses it.
std::string idna_or_raw(std::string_view host) {
    // Only ValueError is absorbed. safe_url_string and canonicalize_url go on with the raw host
    // this way, whereas requests_url calls idna_encode directly and lets the error out.
    try {
        return idna_encode(host);
    } catch (const ValueError&) {
        return std::string(host);
    }
}

// urlparse's split of ";params" off the last path segment (the schemes that use them).
std::pair<std::string, std::string> split_params(const std::string& scheme, const std::string& path) {
    static constexpr std::array<std::string_view, 15> kUsesParams{
        "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip", "sips", "mms", "sftp", "tel"};
    bool uses = std::find(kUsesParams.begin(), kUsesParams.end(), scheme) != kUsesParams.end();
    if (!uses || path.find(';') == std::string::npos) return {path, ""};
    auto slash = path.rfind('/');
    // The search starts at the last slash, so a ";" in an earlier segment stays in the path:
    // "/a;x/b;y" gives "/a;x/b" and "y".
    auto semi = slash == std::string::npos ? path.find(';') : path.find(';', slash);
    if (semi == std::string::npos) return {path, ""};
    return {path.substr(0, semi), path.substr(semi + 1)};
}

}  // namespace

std::string quote(std::string_view text, std::string_view safe) { return quote_with(text, safe); }

// Spaces are let through quote_with and turned into "+" afterwards. A "+" in the input has become
// %2B by then, unless `safe` holds it, so the two stay distinct: "a b+c" gives "a+b%2Bc".
std::string quote_plus(std::string_view text, std::string_view safe) {
    if (text.find(' ') == std::string_view::npos) return quote_with(text, safe);
    std::string with_space(safe);
    with_space += ' ';
    std::string out = quote_with(text, with_space);
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

std::string unquote_to_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off escape such as a final "%4" is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Steps over the digits so that decoded output is never decoded again: "%2541"
                // yields "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string unquote(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    // ASCII runs are unescaped and decoded; other characters pass as written (Python's split).
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Finds the longest run that is wholly ASCII or wholly non-ASCII. Escapes lie in ASCII
        // runs, so the bytes of one character are decoded together: "%C3%A9" is a single run and
        // gives one character, not two broken ones.
        std::size_t j = i;
        bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) < 0x80) == ascii) ++j;
        std::string_view run = text.substr(i, j - i);
        if (ascii) out += text::decode_utf8_lossy(unquote_to_bytes(run), "\xEF\xBF\xBD");
        else out.append(run);
        i = j;
    }
    return out;
}

std::string unquote_plus(std::string_view text) {
    std::string spaced(text);
    // Must come before the unescaping, or a "+" written as %2B would turn into a space as well.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return unquote(spaced);
}

// Keeps the order of the pairs, so canonicalize_url sorts before calling it. An empty value still
// gets its "=", as in "k=".
std::string urlencode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += quote_plus(key);
        out += '=';
        out += quote_plus(value);
    }
    return out;
}

std::string idna_encode(std::string_view host) {
    if (host.empty()) return "";
    if (is_ascii(host)) return ascii_label_check(host);
    // The label separators IDNA 2003 knows: ".", U+3002, U+FF0E, U+FF61.
    std::string dotted = text::replace(host, "\xE3\x80\x82", ".");
    dotted = text::replace(dotted, "\xEF\xBC\x8E", ".");
    dotted = text::replace(dotted, "\xEF\xBD\xA1", ".");
    auto labels = text::split(dotted, ".");
    // A trailing dot leaves an empty last label, which idna_label would refuse. It is taken off
    // here and the dot is put back after the loop; an empty label elsewhere still throws.
    bool trailing_dot = labels.size() > 1 && labels.back().empty();
    if (trailing_dot) labels.pop_back();
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += '.';
        out += idna_label(labels[i]);
    }
    if (trailing_dot) out += '.';
    return out;
}

std::string safe_url_string(std::string_view url, bool quote_path) {
    SplitResult parts = urlsplit(strip_c0_and_space(url));
    std::string netloc;
    // The last "@" ends the user info, so earlier ones belong to it and come out as %40.
    auto at = parts.netloc.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = parts.netloc.substr(0, at);
        auto colon = userinfo.find(':');
        // Unescaping first gives one spelling whether or not the input was escaped: both "p%40s"
        // and "p@s" end as "p%40s". Only the first colon separates name from password; later ones
        // become %3A.
        netloc += quote_with(unquote(userinfo.substr(0, colon)), kUserinfoSafest);
        if (colon != std::string::npos) {
            netloc += ':';
            netloc += quote_with(unquote(userinfo.substr(colon + 1)), kUserinfoSafest);
        }
        netloc += '@';
    }
    if (auto host = parts.hostname()) {
        // An IPv6 address keeps its brackets, or the port would run into it.
        if (host->find(':') != std::string::npos) netloc += "[" + *host + "]";
        else netloc += idna_or_raw(*host);
    }
    if (auto port = parts.port()) netloc += ":" + std::to_string(*port);

    // With quote_path false the path is passed on exactly as urlsplit returned it.
    std::string path = quote_path ? quote_with(parts.path, kSafest) : parts.path;
    static constexpr std::array<std::string_view, 6> kSpecial{"ftp", "file", "http", "https", "ws", "wss"};
    bool special = std::find(kSpecial.begin(), kSpecial.end(), parts.scheme) != kSpecial.end();
    std::string query = quote_with(parts.query, special ? kSpecialQuerySafest : kSafest);
    std::string fragment = quote_with(parts.fragment, kSafest);
    return urlunsplit({parts.scheme, netloc, path, query, fragment});
}

QueryPairs parse_qsl_to_bytes(std::string_view query, bool keep_blank_values) {
    QueryPairs out;
    std::size_t start = 0;
    // "<=" together with start = end + 1 ends the loop: the last piece sets start to size + 1. An
    // empty query gets one pass, whose empty piece is skipped.
    while (start <= query.size()) {
        auto end = query.find_first_of("&;", start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        // Splits at the first "=" only, so "a=b=c" is the name "a" with the value "b=c".
        auto eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
        // With keep_blank_values, a bare "a" and "a=" both give the pair ("a", ""); without it
        // both are dropped.
        if (eq == std::string_view::npos && !keep_blank_values) continue;
        if (value.empty() && !keep_blank_values) continue;
        // "+" is replaced before the escapes are decoded, so %2B remains a real plus sign.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        out.emplace_back(unquote_to_bytes(name), unquote_to_bytes(value));
    }
    return out;
}

std::string canonicalize_url(std::string_view url, bool keep_blank_values, bool keep_fragments) {
    SplitResult parts = urlsplit(strip_c0_and_space(url));
    auto [raw_path, raw_params] = split_params(parts.scheme, parts.path);
    // Only the host is case-insensitive: the user info (a password) keeps its case.
    std::size_t at = parts.netloc.rfind('@');
    std::size_t host = at == std::string::npos ? 0 : at + 1;
    std::string netloc = parts.netloc.substr(0, host) + text::lower(idna_or_raw(std::string_view(parts.netloc).substr(host)));
    std::string path = quote_with(raw_path, kPathSafeChars);
    std::string params = quote_with(raw_params, kSafeChars);

    QueryPairs pairs = parse_qsl_to_bytes(quote_with(parts.query, kSafeChars), keep_blank_values);
    // Sorting decoded pairs, by name and then value, makes the order independent of how the input
    // was escaped: "b=2&%61=1;a=0" ends as "a=0&a=1&b=2".
    std::sort(pairs.begin(), pairs.end());
    std::string query = urlencode(pairs);

    // "%2F" and "%3F" stay escaped: unescaped they would change the path's structure.
    std::string protected_path = path;
    for (std::string_view reserved : {"%2f", "%2F", "%3f", "%3F"}) {
        // Escaping the "%" itself makes the decoding below undo just that layer: "%2f" becomes
        // "%252F" and then "%2F", while "%7E" becomes "~".
        std::string upper = "%25" + text::upper(reserved.substr(1));
        protected_path = text::replace(protected_path, reserved, upper);
    }
    path = quote_with(unquote_to_bytes(protected_path), kPathSafeChars);
    if (path.empty()) path = "/";
    if (!params.empty()) path += ";" + params;
    std::string fragment = keep_fragments ? quote_with(parts.fragment, kSafeChars) : "";
    return urlunsplit({parts.scheme, netloc, path, query, fragment});
}

namespace {

// The ctype functions need a value in the unsigned char range; a negative char would be undefined
// behaviour.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// requests' requote_uri after urllib3's parse: escapes of unreserved characters decoded, other
// escapes upper-cased, the rest quoted; when an escape is not hex, every "%" is quoted instead.
std::string requote(std::string_view uri) {
    constexpr std::string_view kSafe = "!#$%&'()*+,/:;=?@[]~";
    std::string unquoted;
    unquoted.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        bool escape = uri[i] == '%' && i + 2 < uri.size() && is_alnum(uri[i + 1]) && is_alnum(uri[i + 2]);
        if (!escape) {
            unquoted += uri[i];
            continue;
        }
        // One bad escape drops the work so far and quotes the whole input with a set that lacks
        // "%": "%41%zz" gives "%2541%25zz".
        if (!is_hex(uri[i + 1]) || !is_hex(uri[i + 2])) return quote(uri, "!#$&'()*+,/:;=?@[]~");
        // Both digits were checked just above, so stoi cannot throw. "%7e" becomes "~", while
        // "%2f" stays an escape and is written "%2F".
        auto c = static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') unquoted += c;
        else unquoted += {'%', text::ascii_upper(uri.substr(i + 1, 1))[0], text::ascii_upper(uri.substr(i + 2, 1))[0]};
        i += 2;
    }
    return quote(unquoted, kSafe);
}

}  // namespace

std::string requests_url(std::string_view url) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::size_t first = url.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return "";
    url = url.substr(first, url.find_last_not_of(kSpace) - first + 1);
    std::size_t sep = url.find("://");
    // Without "://" there is no authority to find, so the trimmed text is returned with no
    // quoting.
    if (sep == std::string_view::npos) return std::string(url);
    std::string_view rest = url.substr(sep + 3);
    // find_first_of gives npos when nothing follows the authority; min turns that into the full
    // length.
    std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    std::string out(url.substr(0, sep + 3));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        // Decoding and quoting again escapes an "@" inside the user info: "u@x:p@host" becomes
        // "u%40x:p@host".
        out += requote(quote(unquote_to_bytes(authority.substr(0, at)), "!$&'()*+,;=:"));
        out += '@';
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    // In a bracketed address the colons belong to the host, so "[::1]:8080" is kept whole and not
    // searched for a port.
    if (!authority.starts_with('[')) {
        if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            // The view keeps its leading colon, so it can be appended as it is, and adds nothing
            // when there is no port.
            port = authority.substr(colon);
        }
    }
    bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    out += ascii ? std::string(host) : idna_encode(host);
    out += port;
    out += requote(rest.substr(end));
    return out;
}

}  // namespace zanth_tessel::net
