/*
 * Works out which text the codes of a PDF font stand for, where MuPDF's own reading is refined or
 * cut short. For a simple font a table of 256 readings is filled first from the Type 1 program or
 * the encoding, then overwritten by the /ToUnicode map. For the long destinations of any font only
 * that map is read, into a hash map. MuPDF calls that may throw stay in small functions with plain
 * data, and the parsing then works on copied strings. One tokenizer serves both program and map,
 * and a sink decides what is kept. The page run's budget, where there is a run, bounds the reading
 * of maps.
 */
#include "formats/pdf/code_readings.hpp"

#include "formats/pdf/context.hpp"
#include "formats/pdf/page_run.hpp"
#include "support/text.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace zanth_tessel::formats::pdf {

namespace {

constexpr int kCodes = 256;
// Includes the terminator, so a name longer than 127 bytes is cut.
constexpr size_t kNameCap = 128;

// Plain data filled inside fz_try blocks (no destructors may live there).
struct RawEncoding {
    int simple;          // not Type0
    int encoding_kind;   // 0 absent, 1 a name, 2 a dictionary
    int symbolic;        // descriptor flag 3, or one of the two standard symbol fonts
    char base[kNameCap];  // the encoding's name or /BaseEncoding ("" when absent)
    // Tells a code that /Differences names, even with an empty name, from one it leaves to the
    // base encoding.
    unsigned char named[kCodes];
    // 256 names of 128 bytes make 32 KiB, which read_code_readings keeps on the heap.
    char names[kCodes][kNameCap];  // /Differences by code
};

// strncpy writes no terminator when the name fills the count, so the last byte is set by hand.
void copy_name(char* out, const char* name) {
    std::strncpy(out, name, kNameCap - 1);
    out[kNameCap - 1] = '\0';
}

// Returns 0 when MuPDF throws; `out` may then be half filled and is not to be used. The memset
// comes first so that every entry the dictionary lacks reads as absent.
int read_raw_encoding(fz_context* ctx, pdf_obj* dict, RawEncoding* out) {
    int ok = 1;
    std::memset(out, 0, sizeof *out);
    fz_try(ctx) {
        out->simple = !pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0));
        pdf_obj* descriptor = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
        const char* base_font = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
        // Flag 3 is the bit of value 4. The names are compared whole, so a subset such as
        // "ABCDEF+Symbol" counts as symbolic only through its flags.
        out->symbolic = (pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags)) & 4) != 0 ||
                        std::strcmp(base_font, "Symbol") == 0 || std::strcmp(base_font, "ZapfDingbats") == 0;
        pdf_obj* encoding = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
        if (pdf_is_name(ctx, encoding)) {
            out->encoding_kind = 1;
            copy_name(out->base, pdf_to_name(ctx, encoding));
        } else if (pdf_is_dict(ctx, encoding)) {
            out->encoding_kind = 2;
            pdf_obj* base = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding));
            if (pdf_is_name(ctx, base)) copy_name(out->base, pdf_to_name(ctx, base));
            pdf_obj* diff = pdf_dict_get(ctx, encoding, PDF_NAME(Differences));
            // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a]
            // names 65, 66 and 97. Names ahead of any number start at 0.
            int code = 0;
            for (int i = 0, n = pdf_array_len(ctx, diff); i < n; ++i) {
                pdf_obj* item = pdf_array_get(ctx, diff, i);
                if (pdf_is_int(ctx, item)) {
                    code = pdf_to_int(ctx, item);
                } else if (pdf_is_name(ctx, item)) {
                    // The number comes from the document, so it is checked before it indexes the
                    // arrays. The count goes on for a name that is dropped: after -1, the first
                    // name is lost and the second lands on code 0.
                    if (code >= 0 && code < kCodes) {
                        copy_name(out->names[code], pdf_to_name(ctx, item));
                        out->named[code] = 1;
                    }
                    ++code;
                }
            }
        }
    }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

// The decoded stream under `key` of `dict` (of its font descriptor where `in_descriptor`), or
// null; `length1` receives the stream's /Length1.
fz_buffer* try_load_stream(fz_context* ctx, pdf_obj* dict, pdf_obj* key, int in_descriptor, int* length1) {
    // Null stands both for a missing stream and for one that fails to load. `length1` is written
    // only when a stream is found, so the caller sets its default beforehand. The caller owns the
    // buffer returned.
    fz_buffer* buffer = nullptr;
    // The variable is assigned inside fz_try and read after a possible longjmp; without fz_var its
    // value there would be indeterminate.
    fz_var(buffer);
    fz_try(ctx) {
        pdf_obj* owner = in_descriptor ? pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor)) : dict;
        pdf_obj* stream = pdf_dict_get(ctx, owner, key);
        if (pdf_is_stream(ctx, stream)) {
            if (length1 != nullptr) *length1 = pdf_dict_get_int(ctx, stream, PDF_NAME(Length1));
            buffer = pdf_load_stream(ctx, stream);
        }
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;
    }
    return buffer;
}

// Dropping a buffer takes the context, so the deleter carries it along.
struct BufferDeleter {
    fz_context* ctx;
    void operator()(fz_buffer* b) const { fz_drop_buffer(ctx, b); }
};

// The C++ side of try_load_stream: no fz_try is open here, so strings and destructors are allowed.
// The bytes are copied, and the buffer is dropped even if that copy runs out of memory.
std::string stream_text(fz_context* ctx, pdf_obj* dict, pdf_obj* key, bool in_descriptor, int* length1 = nullptr) {
    std::unique_ptr<fz_buffer, BufferDeleter> buffer(try_load_stream(ctx, dict, key, in_descriptor ? 1 : 0, length1),
                                                     BufferDeleter{ctx});
    if (!buffer) return {};
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buffer.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// UTF-16BE, an odd last byte and unpaired surrogates dropped.
std::string decode_utf16be(std::string_view bytes) {
    std::string out;
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended where char
        // is signed.
        const uint32_t u = (static_cast<unsigned char>(bytes[2 * i]) << 8) | static_cast<unsigned char>(bytes[2 * i + 1]);
        // A high surrogate needs a whole unit after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600, and the extra step of `i` passes over the low half. If the next unit is
        // no low surrogate, only this one is dropped and the next is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t v =
                (static_cast<unsigned char>(bytes[2 * i + 2]) << 8) | static_cast<unsigned char>(bytes[2 * i + 3]);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                text::append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (!is_surrogate(u)) text::append_code_point(out, u);
    }
    return out;
}

// Empty is not hex, which keeps std::stoul from being called without digits for a bare "uni" or
// "u".
bool is_hex(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// One glyph name without "." suffix or "_" components.
bool read_single_name(const std::string& name, std::string& out) {
    if (name.empty()) return false;
    // The glyph list goes first, so that listed names which happen to begin with "u", such as
    // "umacron", are not taken for hexadecimal forms.
    const int cp = fz_unicode_from_glyph_name_strict(name.c_str());
    if (cp > 0) {
        text::append_code_point(out, static_cast<uint32_t>(cp));
        return true;
    }
    // Strips the given characters from both ends, as a set and not as a prefix. None of "u", "n"
    // and "i" is a hex digit, so no digit is lost: "uni0041" leaves "0041".
    auto strip = [&](std::string_view chars) {
        const size_t b = name.find_first_not_of(chars);
        if (b == std::string::npos) return std::string();
        return name.substr(b, name.find_last_not_of(chars) - b + 1);
    };
    if (name.rfind("uni", 0) == 0) {
        const std::string digits = strip("uni");
        if (!is_hex(digits) || digits.size() % 4 != 0) return false;
        // Collected apart from `out`, so that a surrogate in a later group leaves `out` untouched.
        // "uni00410042" gives "AB".
        std::string text;
        for (size_t i = 0; i < digits.size(); i += 4) {
            const auto unit = static_cast<uint32_t>(std::stoul(digits.substr(i, 4), nullptr, 16));
            if (is_surrogate(unit)) return false;
            text::append_code_point(text, unit);
        }
        out += text;
        return true;
    }
    if (name.rfind('u', 0) == 0) {
        const std::string digits = strip("u");
        // Six digits at most, so the conversion cannot overflow; they still reach 0xFFFFFF, hence
        // the check against the last code point below. "u1F600" gives U+1F600.
        if (!is_hex(digits) || digits.size() < 4 || digits.size() > 6) return false;
        const auto value = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
        if (is_surrogate(value) || value > 0x10FFFF) return false;
        text::append_code_point(out, value);
        return true;
    }
    return false;
}

// The base encodings by name, as characters; an unknown name is StandardEncoding.
std::string base_reading(std::string_view encoding, int code) {
    // `code` indexes tables of 256 entries and must lie in 0 to 255. An empty result means that
    // the encoding gives the code no character.
    std::string out;
    if (encoding == "PDFDocEncoding") {
        const unsigned short cp = fz_unicode_from_pdf_doc_encoding[code];
        if (cp >= 0x20 && cp != 0xFFFD) text::append_code_point(out, cp);
        return out;
    }
    const char* const* names = fz_glyph_name_from_adobe_standard;
    if (encoding == "WinAnsiEncoding") {
        // Codes the encoding leaves undefined, and the soft hyphen, which it reads as a space.
        if (code == 0x7F || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) return out;
        if (code == 0xAD) return " ";
        names = fz_glyph_name_from_win_ansi;
    } else if (encoding == "MacRomanEncoding") {
        names = fz_glyph_name_from_mac_roman;
    }
    const char* name = names[code];
    // A table may hold null for a code without a glyph, which must not reach the lookup.
    const int cp = name != nullptr ? fz_unicode_from_glyph_name_strict(name) : 0;
    if (cp > 0) text::append_code_point(out, static_cast<uint32_t>(cp));
    return out;
}

// A small tokenizer for CMap and Type 1 programs: hex strings, names, brackets and bare words.
struct Token {
    // `open` and `close` are square brackets only; braces, parentheses and a lone ">" come out as
    // one-character words.
    enum Kind { hex, name, open, close, word } kind;
    std::string text;  // bytes for hex, the name without "/", else the word
};

// Holds a view, so the data must outlive it. Each call of next() that returns true has consumed at
// least one character, which is what ends the loops over it, whatever the input. Strings in
// parentheses are not recognized: their contents come out as ordinary tokens.
class Tokens {
public:
    explicit Tokens(std::string_view data) : data_(data) {}

    bool next(Token& token) {
        skip_space();
        if (pos_ >= data_.size()) return false;
        const char c = data_[pos_];
        // Tested before the hex string, or a dictionary's "<<" would swallow everything up to the
        // next ">".
        if (c == '<' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
            pos_ += 2;
            token = {Token::word, "<<"};
        } else if (c == '<') {
            token = {Token::hex, hex_string()};
        } else if (c == '[' || c == ']') {
            ++pos_;
            token = {c == '[' ? Token::open : Token::close, std::string(1, c)};
        } else if (c == '/') {
            ++pos_;
            token = {Token::name, word()};
        } else if (is_delimiter(c)) {
            ++pos_;
            token = {Token::word, std::string(1, c)};
        } else {
            token = {Token::word, word()};
        }
        return true;
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }
    static bool is_delimiter(char c) {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
               c == '/' || c == '%';
    }
    void skip_space() {
        while (pos_ < data_.size()) {
            if (is_space(data_[pos_])) {
                ++pos_;
            } else if (data_[pos_] == '%') {
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
    }
    std::string word() {
        const size_t begin = pos_;
        while (pos_ < data_.size() && !is_space(data_[pos_]) && !is_delimiter(data_[pos_])) ++pos_;
        return std::string(data_.substr(begin, pos_ - begin));
    }
    // Characters that are no hex digits are skipped, so "<00 41>" equals "<0041>". Without a
    // closing ">" the string runs to the end of the data.
    std::string hex_string() {
        ++pos_;  // '<'
        std::string bytes;
        int high = -1;
        while (pos_ < data_.size() && data_[pos_] != '>') {
            const char c = data_[pos_++];
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else continue;
            if (high < 0) {
                high = v;
            } else {
                bytes += static_cast<char>(high * 16 + v);
                high = -1;
            }
        }
        // A missing last digit counts as 0: "<414>" gives the bytes 41 40.
        if (high >= 0) bytes += static_cast<char>(high * 16);
        if (pos_ < data_.size()) ++pos_;  // '>'
        return bytes;
    }

    std::string_view data_;
    size_t pos_ = 0;
};

// Reads up to eight bytes, high byte first; further ones are ignored and none gives 0. The width
// is lost: <41> and <0041> are both 0x41.
uint64_t unpack(std::string_view bytes) {
    uint64_t v = 0;
    for (char c : bytes.substr(0, 8)) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// Receives each destination of a /ToUnicode map: the code, its destination's UTF-16BE bytes.
struct ToUnicodeSink {
    virtual ~ToUnicodeSink() = default;
    virtual void hex(uint64_t code, std::string_view utf16be) = 0;
    // Glyph names as destinations are ignored unless a sink overrides this, as SimpleSink does.
    virtual void name(uint64_t, const std::string&) {}
    // Whether destinations of this many bytes are wanted at all.
    virtual bool wants(size_t) const { return true; }
};

// The simple font's readings of codes below 256.
struct SimpleSink final : ToUnicodeSink {
    explicit SimpleSink(std::vector<CodeReading>& out) : out(out) {}
    // Replaces whatever the encoding gave for the code, and a later entry replaces an earlier one.
    // The second flag is true only for readings set here, from the map. Codes past the table are
    // dropped.
    void set(uint64_t code, std::string text) {
        if (code < out.size()) out[code] = {true, true, false, std::move(text)};
    }
    void hex(uint64_t code, std::string_view utf16be) override { set(code, decode_utf16be(utf16be)); }
    // A name that cannot be read leaves the code's earlier reading in place.
    void name(uint64_t code, const std::string& glyph) override {
        std::string text;
        if (read_glyph_name(glyph, text)) set(code, std::move(text));
    }
    // A reference to the caller's table, which must outlive the sink and already have its full
    // size.
    std::vector<CodeReading>& out;
};

// The destinations longer than MuPDF keeps, of any code.
struct LongSink final : ToUnicodeSink {
    // The length is tested again because bfchar entries and array elements arrive without a call
    // of wants(). For a code given twice, emplace keeps the first destination, unlike SimpleSink.
    void hex(uint64_t code, std::string_view utf16be) override {
        if (wants(utf16be.size())) out.emplace(static_cast<uint32_t>(code), decode_utf16be(utf16be));
    }
    // A UTF-16 unit takes two bytes, hence the factor of 2.
    bool wants(size_t bytes) const override { return bytes > 2 * PDF_MRANGE_CAP; }
    std::unordered_map<uint32_t, std::string> out;
};

// Destinations of other kinds, such as a bare word, are ignored.
void set_destination(ToUnicodeSink& out, uint64_t code, const Token& dst) {
    if (dst.kind == Token::hex) out.hex(code, dst.text);
    else if (dst.kind == Token::name) out.name(code, dst.text);
}

// The page run reading the font, or null.
PageRun* page_run_of(fz_context* ctx) {
    Context* context = Context::of(ctx);
    return context != nullptr ? context->page_run() : nullptr;
}

// The /ToUnicode CMap of a font dictionary as text; empty when it has none, or when the page
// run has no room left to read it (its bytes count, as MuPDF's reading of it does).
std::string to_unicode_text(fz_context* ctx, pdf_obj* font_dict) {
    PageRun* run = page_run_of(ctx);
    if (run != nullptr) {
        pdf_obj* ref = nullptr;
        fz_var(ref);
        fz_try(ctx) {
            ref = pdf_dict_get(ctx, font_dict, PDF_NAME(ToUnicode));
            // Anything but a stream is not charged to the page run; stream_text then finds nothing
            // to load and returns an empty string.
            if (!pdf_is_stream(ctx, ref)) ref = nullptr;
        }
        fz_catch(ctx) { ref = nullptr; }
        if (ref != nullptr && !run->allow_cmap(ref)) return {};
    }
    return stream_text(ctx, font_dict, PDF_NAME(ToUnicode), false);
}

// The bfchar and bfrange entries of a /ToUnicode CMap for codes below `codes`. The codes a
// range gives count toward the page run's budget; past it the rest of the map is not read.
void read_to_unicode(std::string_view cmap, ToUnicodeSink& out, uint64_t codes, PageRun* run) {
    Tokens tokens(cmap);
    // Hex strings outside the two kinds of section, such as those of the codespace ranges, are no
    // entries and are skipped.
    enum { none, bfchar, bfrange } section = none;
    std::vector<Token> operands;
    Token t{Token::word, {}};
    while (tokens.next(t)) {
        if (t.kind == Token::word) {
            if (t.text == "beginbfchar") section = bfchar;
            else if (t.text == "beginbfrange") section = bfrange;
            else if (t.text == "endbfchar" || t.text == "endbfrange") section = none;
            // Any bare word drops the operands gathered so far, so a truncated entry cannot pair
            // up with the entries of the next section.
            operands.clear();
            continue;
        }
        if (section == none) continue;
        if (section == bfchar) {
            operands.push_back(std::move(t));
            // <01> <0041> is a full entry: code 1 shows "A".
            if (operands.size() == 2) {
                if (operands[0].kind == Token::hex) set_destination(out, unpack(operands[0].text), operands[1]);
                operands.clear();
            }
            continue;
        }
        // bfrange: <lo> <hi> then <dst> or [<dst> ...]
        if (operands.size() < 2) {
            operands.push_back(std::move(t));
            continue;
        }
        if (operands[0].kind != Token::hex || operands[1].kind != Token::hex) {
            operands.clear();
            continue;
        }
        const uint64_t lo = unpack(operands[0].text), hi = unpack(operands[1].text);
        operands.clear();
        if (hi < lo) continue;
        // A range runs over at most 65,536 codes: a damaged map may claim four billion.
        const uint64_t last = std::min<uint64_t>({hi, lo + codes, lo + 0xFFFF});
        // Only codes below `codes` are charged: with 256 codes, a range from 0xF0 to 0x1FF costs
        // 16. A range wholly above them still costs 1, so a map full of useless ranges uses up the
        // budget too.
        const uint64_t work = lo < codes ? std::min(last, codes - 1) - lo + 1 : 1;
        // What the sink has received up to here is kept.
        if (run != nullptr && !run->allow_operations(static_cast<std::int64_t>(work))) return;
        if (t.kind == Token::open) {
            uint64_t code = lo;
            // Reads on to the closing bracket even past the range's last code; surplus elements
            // would otherwise be taken for the operands of the next range.
            while (tokens.next(t) && t.kind != Token::close) {
                if (code <= last) set_destination(out, code, t);
                ++code;
            }
        } else if (t.kind == Token::hex && out.wants(t.text.size())) {
            const std::string& dst = t.text;
            // Only the last four bytes, or fewer if the destination is shorter, count upwards as
            // one number, and what precedes them stays fixed. <10> <12> <0041> gives 0041, 0042
            // and 0043 for codes 0x10 to 0x12. A carry moves into the higher bytes, as from 00FF
            // to 0100, but never into the prefix.
            const size_t vlen = std::min<size_t>(dst.size(), 4);
            const std::string prefix = dst.substr(0, dst.size() - vlen);
            const uint64_t base = unpack(std::string_view(dst).substr(dst.size() - vlen));
            for (uint64_t code = lo; code <= last && code < codes; ++code) {
                const uint64_t value = base + (code - lo);
                std::string bytes = prefix;
                for (size_t k = vlen; k-- > 0;) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
                out.hex(code, bytes);
            }
        }
    }
}

// The "dup <code> /<name> put" entries of a Type 1 program's clear-text part.
void read_builtin_encoding(std::string_view program, std::vector<CodeReading>& out) {
    Tokens tokens(program);
    Token t{Token::word, {}};
    // The two tokens before the current one, the latest first: at the "put" of "dup 65 /A put"
    // they are /A and 65. The "dup" itself is not checked.
    Token previous[2] = {t, t};
    while (tokens.next(t)) {
        if (t.kind == Token::word && t.text == "put" && previous[1].kind == Token::word &&
            previous[0].kind == Token::name) {
            const std::string& number = previous[1].text;
            // At most three digits, so std::stoi cannot overflow; values from 256 to 999 are
            // turned away below. A number with a radix, such as 8#101, is passed over.
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number.size() < 4) {
                const int code = std::stoi(number);
                std::string text;
                if (code < kCodes) {
                    // A name without a known character sets the third flag, which marks the code
                    // as named but unreadable. ".notdef" leaves the entry as it was.
                    if (read_glyph_name(previous[0].text, text))
                        out[code] = {true, false, false, std::move(text)};
                    else if (previous[0].text != ".notdef")
                        out[code] = {false, false, true, {}};
                }
            }
        }
        // The older token moves first, or both places would end up with the newer one.
        previous[1] = std::move(previous[0]);
        previous[0] = std::move(t);
        t = Token{Token::word, {}};
    }
}

}  // namespace

// Everything from the first "." on is dropped and the parts between "_" are read in turn:
// "f_i.alt" gives "fi". One unreadable or empty part fails the whole name, and `out` is appended
// to only on success. ".notdef" has an empty stem and so fails.
bool read_glyph_name(const std::string& name, std::string& out) {
    const std::string stem = name.substr(0, name.find('.'));
    if (stem.find('_') == std::string::npos) return read_single_name(stem, out);
    std::string text;
    for (size_t begin = 0;;) {
        const size_t end = stem.find('_', begin);
        if (!read_single_name(stem.substr(begin, end - begin), text)) return false;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    out += text;
    return true;
}

// Returns 256 entries, or none for a Type0 font, an unreadable dictionary, or a symbolic font with
// neither encoding nor Type 1 program. C++ exceptions pass through to the caller.
std::vector<CodeReading> read_code_readings(fz_context* ctx, pdf_obj* font_dict) {
    auto raw = std::make_unique<RawEncoding>();
    if (!read_raw_encoding(ctx, font_dict, raw.get()) || !raw->simple) return {};
    std::vector<CodeReading> out(kCodes);
    int length1 = 0;
    // The embedded program is loaded only when the dictionary has no usable /Encoding, since its
    // built-in encoding is consulted in no other case.
    const std::string program =
        raw->encoding_kind == 0 ? stream_text(ctx, font_dict, PDF_NAME(FontFile), true, &length1) : std::string();
    if (!program.empty()) {
        // /Length1 is the size of the clear-text part. When it is absent or not positive the whole
        // program is searched, and one larger than the program is cut to its size.
        const size_t clear = length1 > 0 ? std::min(size_t(length1), program.size()) : program.size();
        read_builtin_encoding(std::string_view(program).substr(0, clear), out);
    } else if (raw->encoding_kind != 0 || !raw->symbolic) {
        // A symbolic font named without an encoding keeps MuPDF's reading: StandardEncoding's
        // letters would stand for its symbols.
        const std::string_view base = raw->encoding_kind == 0 ? "StandardEncoding" : raw->base;
        // A readable name from /Differences wins, then the base encoding. A name that cannot be
        // read thus falls back to the base character, and the code is marked unreadable only if
        // there is none.
        for (int code = 0; code < kCodes; ++code) {
            std::string text;
            if (raw->named[code] && read_glyph_name(raw->names[code], text))
                out[code] = {true, false, false, std::move(text)};
            else if (!(text = base_reading(base, code)).empty())
                out[code] = {true, false, false, std::move(text)};
            else if (raw->named[code] && std::strcmp(raw->names[code], ".notdef") != 0)
                out[code] = {false, false, true, {}};
        }
    } else {
        return {};
    }
    // Read last, because its entries are meant to replace those of the encoding.
    const std::string cmap = to_unicode_text(ctx, font_dict);
    SimpleSink sink(out);
    if (!cmap.empty()) read_to_unicode(cmap, sink, kCodes, page_run_of(ctx));
    return out;
}

std::unordered_map<uint32_t, std::string> read_long_to_unicode(fz_context* ctx, pdf_obj* font_dict) {
    LongSink sink;
    // Running out of memory gives an empty map rather than a partial one. MuPDF's own errors are
    // already caught inside to_unicode_text.
    try {
        const std::string cmap = to_unicode_text(ctx, font_dict);
        // The limit of 2^32 lets through each code that fits the map's 32-bit key.
        if (!cmap.empty()) read_to_unicode(cmap, sink, uint64_t(1) << 32, page_run_of(ctx));
    } catch (...) {
        return {};
    }
    // `out` is a member of a local object, not a local itself, so without std::move the map would
    // be copied.
    return std::move(sink.out);
}

}  // namespace zanth_tessel::formats::pdf
