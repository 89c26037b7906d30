/*
 * Turns bytes in a named encoding into UTF-8 text by one of two routes. The name is first reduced
 * to a codec; UTF-8 input is then scanned by hand and kept as it stands, while other encodings go
 * through an iconv handle opened for that one call. Both routes have a strict form, which throws
 * with the byte range that failed, and a replacing form, which writes U+FFFD for a bad byte and
 * counts it. No state outlives a call.
 */
#include "formats/text/text_decoding.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "support/error_fields.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::text {
namespace {

// Python's codec-name normalisation: lower case, runs of other characters than letters, digits
// and "." become one "_".
std::string normalise(std::string_view name) {
    // A gap is written only when a kept character follows it and something stands before it, so
    // separators at either end vanish: " UTF--8 " gives "utf_8".
    std::string out;
    bool gap = false;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
            if (gap && !out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c));
            gap = false;
        } else if (c >= 'A' && c <= 'Z') {
            if (gap && !out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

// `utf8_sig` differs from `utf8` only in that a leading byte-order mark is dropped before the same
// scan.
enum class Kind { utf8, utf8_sig, iconv };

struct Codec {
    Kind kind;
    std::string iconv_name;  // for Kind::iconv
    std::string display;     // as Python names it in messages
};

// A name that matches no alias is not refused here: it is passed on to iconv, and the LookupError
// comes when the handle is opened.
Codec codec_for(std::string_view encoding) {
    std::string n = normalise(encoding);
    if (n == "utf_8" || n == "utf8" || n == "u8" || n == "utf" || n == "cp65001") return {Kind::utf8, "", "utf-8"};
    if (n == "utf_8_sig" || n == "utf8_sig") return {Kind::utf8_sig, "", "utf-8"};
    if (n == "latin_1" || n == "latin1" || n == "l1" || n == "iso8859_1" || n == "iso_8859_1" || n == "8859" ||
        n == "cp819" || n == "iso_ir_100")
        return {Kind::iconv, "ISO-8859-1", "latin-1"};
    if (n == "ascii" || n == "us_ascii" || n == "646") return {Kind::iconv, "ASCII", "ascii"};
    // Without LE or BE in the name, the byte order is left to iconv, which takes it from a leading
    // byte-order mark.
    if (n == "utf_16" || n == "utf16") return {Kind::iconv, "UTF-16", "utf-16"};
    if (n == "utf_16_le" || n == "utf_16le") return {Kind::iconv, "UTF-16LE", "utf-16-le"};
    if (n == "utf_16_be" || n == "utf_16be") return {Kind::iconv, "UTF-16BE", "utf-16-be"};
    if (n == "utf_32" || n == "utf32") return {Kind::iconv, "UTF-32", "utf-32"};
    // "windows-1252" becomes "CP1252" for iconv and "cp1252" in messages; 8 is the length of
    // "windows_".
    if (n.rfind("windows_", 0) == 0) return {Kind::iconv, "CP" + n.substr(8), "cp" + n.substr(8)};
    // The last resort respells the normalised name in iconv's style, "koi8_r" as "KOI8-R", while
    // messages keep the caller's own spelling.
    std::string upper;
    for (char c : n) upper.push_back(c == '_' ? '-' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return {Kind::iconv, upper, std::string(encoding)};
}

// Python's error: the bytes being decoded and the range [start, end) that failed.
[[noreturn]] void throw_decode_error(const std::string& codec, std::string_view object, std::size_t start,
                                     std::size_t end, const char* reason) {
    throw UnicodeDecodeFailure(UnicodeDecodeFailure::Range{codec, std::string(object), start, end, reason});
}

// What a UTF-8 lead byte asks of the bytes after it: how many, and the range of the first (the
// others are 0x80..0xBF). `need` is 0 for a byte that starts no sequence.
struct Utf8Lead {
    std::size_t need;
    unsigned char lo, hi;
};

// ED has to be tested before the E1..EF range that contains it, or surrogates would pass: ED A0 80
// (U+D800) fails because A0 is above 9F. Stray continuation bytes, C0, C1 and F5 upward match no
// test and get `need` 0.
Utf8Lead utf8_lead(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Checks strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Returns the
// length of the valid part that may be kept: all of it, or, when !final, up to an incomplete
// sequence at the end.
std::size_t check_utf8(std::string_view s, bool final) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto [need, lo, hi] = utf8_lead(c);
        if (need == 0) throw_decode_error("utf-8", s, i, i + 1, "invalid start byte");
        for (std::size_t k = 1; k <= need; ++k) {
            // The input ends inside a sequence: for "A" E2 82 a sample keeps 1 byte, while a final
            // text fails with the range [1, 3). A wrong byte before the end throws even when
            // !final.
            if (i + k >= n) {
                if (!final) return i;
                throw_decode_error("utf-8", s, i, n, "unexpected end of data");
            }
            unsigned char b = p[i + k];
            unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
            // The range covers the lead and the continuation bytes that were good, not the byte
            // that broke the sequence: E2 82 41 at 0 fails with [0, 2).
            if (b < low || b > high) throw_decode_error("utf-8", s, i, i + k, "invalid continuation byte");
        }
        i += need + 1;
    }
    return n;
}

class IconvHandle {
public:
    IconvHandle(const std::string& from, const std::string& display) : cd_(iconv_open("UTF-8", from.c_str())) {
        // Throwing from the constructor means the destructor does not run, so iconv_close is not
        // given the invalid handle.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw LookupError("unknown encoding: " + display);
    }
    ~IconvHandle() { iconv_close(cd_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `i`, or 0 when it is invalid or cut short.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::size_t i) {
    unsigned char c = p[i];
    if (c < 0x80) return 1;
    auto [need, lo, hi] = utf8_lead(c);
    // The last byte of the sequence is at i + need and must lie inside the input.
    if (need == 0 || i + need >= n) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned char b = p[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
}

ReplacedText replace_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    ReplacedText out;
    out.text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = utf8_sequence(p, bytes.size(), i);
        if (length == 0) {
            out.text += kReplacement;
            // Only one byte is skipped, so the bytes after a broken lead are judged anew: E2 82 41
            // gives two U+FFFD and "A", with `replaced` 2.
            ++out.replaced, ++i;
        } else {
            out.text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

// With `replaced` set, a byte that does not decode becomes U+FFFD and is counted there.
std::string decode_iconv(std::string_view bytes, const Codec& codec, bool final, std::size_t* replaced = nullptr) {
    IconvHandle handle(codec.iconv_name, codec.display);
    // The added 16 keeps the buffer from being empty, so doubling it later makes room, and at
    // least the three bytes of a U+FFFD.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    while (in_left > 0) {
        // Taken afresh in each round, because a resize may have moved the buffer.
        char* dst = out.data() + written;
        std::size_t out_left = out.size() - written;
        std::size_t r = iconv(handle.get(), &in, &in_left, &dst, &out_left);
        written = out.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) break;
        // iconv has moved `in` past what it converted, so this is the offset of the first byte it
        // could not take.
        std::size_t position = bytes.size() - in_left;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (replaced != nullptr && (errno == EILSEQ || errno == EINVAL)) {
            if (out.size() - written < kReplacement.size()) out.resize(out.size() * 2);
            out.replace(written, kReplacement.size(), kReplacement);
            written += kReplacement.size();
            ++*replaced, ++in, --in_left;
        } else if (errno == EINVAL) {
            // EINVAL means the input stops inside a character. A sample simply ends before it; a
            // final text reports everything from there on, so "A" 00 42 in UTF-16LE fails with [2,
            // 3).
            if (!final) break;
            throw_decode_error(codec.display, bytes, position, bytes.size(), "truncated data");
        } else {
            throw_decode_error(codec.display, bytes, position, position + 1, "invalid data");
        }
    }
    out.resize(written);
    return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view encoding, bool final) {
    Codec codec = codec_for(encoding);
    if (codec.kind == Kind::iconv) return decode_iconv(bytes, codec, final);
    // The mark is removed before the scan, so offsets in an error count from the byte after it.
    if (codec.kind == Kind::utf8_sig && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes.substr(0, check_utf8(bytes, final)));
}

std::string decode_owned_text(std::string bytes, std::string_view encoding) {
    Codec codec = codec_for(encoding);
    if (codec.kind == Kind::iconv) return decode_iconv(bytes, codec, true);
    std::size_t mark = codec.kind == Kind::utf8_sig && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // The scan only reads, so the mark can stay in place until the text has passed; erasing it
    // then shifts the bytes within the same string.
    std::size_t valid = check_utf8(std::string_view(bytes).substr(mark), true);
    bytes.resize(mark + valid);
    bytes.erase(0, mark);
    return bytes;
}

ReplacedText decode_text_replacing(std::string_view bytes, std::string_view encoding) {
    Codec codec = codec_for(encoding);
    if (codec.kind == Kind::utf8_sig && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (codec.kind != Kind::iconv) return replace_utf8(bytes);
    ReplacedText out;
    // `replaced` is counted in bytes, as on the UTF-8 route, since decode_iconv also skips one
    // byte for each U+FFFD.
    out.text = decode_iconv(bytes, codec, true, &out.replaced);
    return out;
}

}  // namespace zanth_tessel::text
