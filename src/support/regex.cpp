/*
 * Gives PCRE2 the behaviour of Python's re module. The constructor rewrites the pattern with
 * translate() and compiles it once; searches then go through Impl::run(), which makes one attempt
 * and copies out the groups. The calls that visit several matches share Impl::each(), which
 * decides where the next attempt starts. Impl::matcher() chooses between the interpreted pattern
 * and a machine-code copy made after enough use, and its atomics and once_flag let const calls
 * from several threads share one Regex.
 */
#include "support/regex.hpp"

// Must be defined before the include: it makes the unsuffixed pcre2 names stand for the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <mutex>

#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

// Python's \s (str.isspace()) as a PCRE2 class body; PCRE2's own \s lacks U+001C..U+001F.
constexpr std::string_view kPythonSpace = "\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
                                          "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// PCRE2 returns a negative number for a code it has no text for; the bare code is shown then.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
}

// Rewrites the few Python constructs that PCRE2 reads differently: \Z (end of subject only),
// \uXXXX and \UXXXXXXXX escapes, {,n} quantifiers, "[" inside a class, and \s / \S (Python's
// whitespace set).
std::string translate(std::string_view p) {
    // One pass from left to right that copies what needs no change. in_class must stay exact,
    // since the same characters are rewritten differently inside and outside "[...]".
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    bool class_start = false;  // just after "[" or "[^": a "]" here is a literal
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        bool was_class_start = class_start;
        class_start = false;
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            std::size_t hex_len = e == 'u' ? 4 : e == 'U' ? 8 : 0;
            if (hex_len > 0) {
                // substr stops at the end of the pattern, so an escape cut short shows as too few
                // digits.
                std::string_view digits = p.substr(i + 2, hex_len);
                bool ok = digits.size() == hex_len;
                for (char h : digits) ok = ok && is_hex(h);
                if (!ok) throw ValueError("incomplete escape \\" + std::string(1, e) + " at position " + std::to_string(i));
                out += "\\x{";
                out += digits;
                out += "}";
                // Together with the loop's own step this passes the backslash, the letter and the
                // digits.
                i += 1 + hex_len;
                continue;
            }
            // PCRE2's \Z also matches before a final newline; its \z matches only at the very end.
            if (e == 'Z' && !in_class) {
                out += "\\z";
            } else if (e == 's') {
                // Inside a class only the body is inserted, as the brackets are already there:
                // [\s,] gets the space characters next to the comma.
                if (in_class) {
                    out += kPythonSpace;
                } else {
                    out += '[';
                    out += kPythonSpace;
                    out += ']';
                }
            } else if (e == 'S' && !in_class) {
                out += "[^";
                out += kPythonSpace;
                out += ']';
            } else {
                // Both characters are copied together, so an escaped "[" or "]" does not change
                // in_class.
                out += c;
                out += e;
            }
            ++i;
            continue;
        }
        if (in_class) {
            // In "[]a]" the first "]" is a member and the second one closes the class.
            if (c == ']' && !was_class_start) in_class = false;
            if (c == '[') {
                out += "\\[";  // Python has no POSIX "[:alpha:]" classes: a "[" in a class is literal
                continue;
            }
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            class_start = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^') {
                out += '^';
                ++i;
            }
            continue;
        }
        if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            // Python reads {,n} as {0,n}.
            std::size_t j = i + 2;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
            // Writes "{0" in place of "{" and lets the loop copy the rest, so {,3} becomes {0,3}.
            if (j > i + 2 && j < p.size() && p[j] == '}') {
                out += "{0";
                continue;
            }
        }
        out += c;
    }
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// One piece of a parsed replacement template: literal text, or a group reference.
struct TemplatePiece {
    std::string literal;
    // -1 marks literal text; 0 is the whole match.
    int group = -1;
};

}  // namespace

// A pattern is compiled to machine code once it has scanned this much text (a call counts
// kCallBytes more than its subject): until then it is interpreted. The JIT compilation costs
// about as much as interpreting tens of kilobytes, and most patterns of a short run (a path
// checked for a URL scheme at start) match once, on a few bytes.
constexpr std::size_t kJitAfterBytes = 64 * 1024;
// With 10-byte subjects each call counts 266, so the 247th call reaches the limit.
constexpr std::size_t kCallBytes = 256;

struct Regex::Impl {
    std::unique_ptr<pcre2_code, CodeDeleter> code;  // interpreted; never changed once compiled
    std::uint32_t capture_count = 0;
    // A copy of `code` compiled to machine code, published once complete: threads that match
    // meanwhile keep interpreting `code`, so no thread reads a pattern another is changing.
    mutable std::unique_ptr<pcre2_code, CodeDeleter> jit_code;
    // Null until the machine code is complete, and still null if it could not be made. It points
    // into jit_code, which keeps ownership.
    mutable std::atomic<const pcre2_code*> jitted{nullptr};
    mutable std::atomic<std::size_t> scanned{0};
    mutable std::once_flag jit_once;

    // The code to match `bytes` of subject with.
    const pcre2_code* matcher(std::size_t bytes) const {
        // The acquire pairs with the release store below, so a thread that sees the pointer also
        // sees the finished code.
        if (const pcre2_code* fast = jitted.load(std::memory_order_acquire)) return fast;
        // fetch_add returns the count before this call, so this call's share is added again for
        // the comparison. Relaxed order is enough, as the count guards no other data.
        if (scanned.fetch_add(bytes + kCallBytes, std::memory_order_relaxed) + bytes + kCallBytes < kJitAfterBytes)
            return code.get();
        // One thread compiles while others that get here wait. A failed attempt also uses up the
        // flag, so it is not repeated and the pattern stays interpreted.
        std::call_once(jit_once, [this] {
            std::unique_ptr<pcre2_code, CodeDeleter> copy(pcre2_code_copy(code.get()));
            if (!copy || pcre2_jit_compile(copy.get(), PCRE2_JIT_COMPLETE) != 0) return;  // no JIT: interpret
            jit_code = std::move(copy);
            jitted.store(jit_code.get(), std::memory_order_release);
        });
        const pcre2_code* fast = jitted.load(std::memory_order_acquire);
        return fast ? fast : code.get();
    }

    // Sized from `code`, and equally fit for the machine-code copy, which has the same groups.
    MatchData new_match_data() const {
        MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!data) throw RuntimeError("out of memory for a regex match");
        return data;
    }

    // Allocates match data for a single attempt; each() calls the other overload to reuse one
    // block for all its attempts.
    std::optional<Match> run(std::string_view subject, std::size_t pos, std::uint32_t options) const {
        MatchData data = new_match_data();
        return run(subject, pos, options, data);
    }

    // One match attempt at `pos` with PCRE2 `options`; nullopt when there is none.
    std::optional<Match> run(std::string_view subject, std::size_t pos, std::uint32_t options,
                             const MatchData& data) const {
        // pos equal to the size is allowed, since an empty match can lie at the end.
        if (pos > subject.size()) return std::nullopt;
        auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
        const pcre2_code* re = matcher(subject.size() - pos);
        int rc = pcre2_match(re, subject_ptr, subject.size(), pos, options, data.get(), nullptr);
        // The machine code ran out of its own stack; the interpreter does not use that stack, so
        // the same attempt is made again with it.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(re, subject_ptr, subject.size(), pos, options | PCRE2_NO_JIT, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
        if (rc < 0) throw RuntimeError("regular expression match failed: " + pcre2_message(rc));
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match m;
        m.start = ovector[0];
        m.end = ovector[1];
        m.groups.resize(capture_count + 1);
        // rc is one more than the highest group that took part. Groups from there on, and skipped
        // ones marked PCRE2_UNSET, keep their initial entry, so groups always has capture_count +
        // 1 elements.
        for (std::uint32_t g = 0; g <= capture_count; ++g) {
            PCRE2_SIZE b = ovector[2 * g];
            PCRE2_SIZE e = ovector[2 * g + 1];
            if (g < static_cast<std::uint32_t>(rc) && b != PCRE2_UNSET) m.groups[g] = std::string(subject.substr(b, e - b));
        }
        return m;
    }

    // Every match as re.finditer finds them: an empty match is allowed right after a non-empty
    // one, but never twice at one position.
    template <class Visit>
    void each(std::string_view subject, Visit visit, int limit = 0) const {
        MatchData data = new_match_data();
        std::size_t pos = 0;
        bool last_empty = false;
        int found = 0;
        while (pos <= subject.size()) {
            // After an empty match the next attempt starts at the same position but may not be
            // empty there; without that the loop would not move on. "x*" on "axb" gives matches at
            // 0-0, 1-2, 2-2 and 3-3.
            auto m = run(subject, pos, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0, data);
            if (!m) break;
            // Both values are taken before visit runs, because finditer()'s visitor moves the
            // match away.
            last_empty = m->start == m->end;
            pos = m->end;
            visit(*m);
            // A limit of 0 means no limit.
            if (limit > 0 && ++found >= limit) break;
        }
    }

    int group_number(std::string_view name) const {
        // The PCRE2 call needs a terminated string, which a string_view does not promise.
        std::string key(name);
        int n = pcre2_substring_number_from_name(code.get(), reinterpret_cast<PCRE2_SPTR>(key.c_str()));
        return n < 0 ? -1 : n;
    }

    // Splits a replacement text into literals and group references, checking it all before any
    // match is made. Bad escapes and group numbers throw here.
    std::vector<TemplatePiece> parse_template(std::string_view t) const {
        std::vector<TemplatePiece> pieces;
        std::string literal;
        // Literal text gathers across escapes until a reference or the end. The clear() gives the
        // moved-from string a known state.
        auto flush = [&] {
            if (!literal.empty()) pieces.push_back({std::move(literal), -1});
            literal.clear();
        };
        auto reference = [&](int group, std::size_t at) {
            // Group 0, the whole match, is accepted; the -2 used for overlong numbers is refused
            // here.
            if (group < 0 || static_cast<std::uint32_t>(group) > capture_count)
                throw ValueError("invalid group reference " + std::to_string(group) + " at position " + std::to_string(at));
            flush();
            pieces.push_back({{}, group});
        };
        auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
        for (std::size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c != '\\') {
                literal += c;
                continue;
            }
            if (i + 1 >= t.size()) throw ValueError("bad escape (end of pattern) at position " + std::to_string(i));
            char e = t[i + 1];
            if (e == 'g') {
                std::size_t close = t.find('>', i + 3);
                if (i + 2 >= t.size() || t[i + 2] != '<') throw ValueError("missing < at position " + std::to_string(i + 2));
                if (close == std::string_view::npos)
                    throw ValueError("missing >, unterminated name at position " + std::to_string(i + 3));
                std::string_view name = t.substr(i + 3, close - i - 3);
                if (name.empty()) throw ValueError("missing group name at position " + std::to_string(i + 3));
                bool numeric = name.find_first_not_of("0123456789") == std::string_view::npos;
                // Nine digits always fit an int, so stoi cannot overflow; longer numbers become
                // -2. A name that is not all digits is looked up in the pattern.
                int group = numeric ? (name.size() > 9 ? -2 : std::stoi(std::string(name))) : group_number(name);
                if (!numeric && group < 0) throw IndexError("unknown group name '" + std::string(name) + "'");
                reference(group, i + 3);
                i = close;
                continue;
            }
            if (e == '0') {
                // Octal escape: \0 plus up to two more octal digits.
                std::size_t j = i + 2;
                // At most two digits after the 0 are read: \012 gives 1 * 8 + 2 = 10, a newline.
                int value = 0;
                while (j < t.size() && j < i + 4 && is_octal(t[j])) value = value * 8 + (t[j++] - '0');
                literal += static_cast<char>(value);
                i = j - 1;
                continue;
            }
            if (e >= '1' && e <= '9') {
                // \NNN with three octal digits is a character; otherwise one or two digits name a group.
                if (i + 3 < t.size() && is_octal(e) && is_octal(t[i + 2]) && is_octal(t[i + 3])) {
                    // \141 gives 64 + 32 + 1 = 97, the letter "a".
                    int value = (e - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0');
                    // Only the first digit can push the value past one byte: \477 is 319 and is
                    // refused.
                    if (value > 0377) throw ValueError("octal escape value too large at position " + std::to_string(i));
                    literal += static_cast<char>(value);
                    i += 3;
                    continue;
                }
                // Takes at most two digits: \12 is group 12, and \189 is group 18 followed by a
                // literal "9".
                int group = e - '0';
                std::size_t j = i + 2;
                if (j < t.size() && t[j] >= '0' && t[j] <= '9') group = group * 10 + (t[j++] - '0');
                reference(group, i + 1);
                i = j - 1;
                continue;
            }
            const char* simple = nullptr;
            switch (e) {
                case 'a': simple = "\a"; break;
                case 'b': simple = "\b"; break;
                case 'f': simple = "\f"; break;
                case 'n': simple = "\n"; break;
                case 'r': simple = "\r"; break;
                case 't': simple = "\t"; break;
                case 'v': simple = "\v"; break;
                case '\\': simple = "\\"; break;
                default: break;
            }
            // Known letters become their control character, other letters are an error, and the
            // rest keep their backslash.
            if (simple) {
                literal += simple;
            } else if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
                throw ValueError(std::string("bad escape \\") + e + " at position " + std::to_string(i));
            } else {
                literal += '\\';  // Python keeps an unknown non-letter escape as written
                literal += e;
            }
            ++i;
        }
        flush();
        return pieces;
    }
};

Regex::Regex(std::string_view pattern, std::uint32_t flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    std::string translated = translate(pattern);
    // UTF and UCP make characters and classes such as \w follow Unicode. With MATCH_INVALID_UTF, a
    // subject holding malformed UTF-8 does not fail the call; the bad bytes simply do not match.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & IGNORECASE) options |= PCRE2_CASELESS;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context) throw RuntimeError("out of memory compiling a regular expression");
    // Python's "." and "$" know only "\n" as a line end.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &error,
                                    &offset, context.get()));
    if (!impl_->code)
        throw ValueError(pcre2_message(error) + " in pattern '" + pattern_ + "' at offset " + std::to_string(offset));
    // Kept because run() sizes its groups by it and parse_template() checks references against it.
    pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl_->capture_count);
}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const { return impl_->capture_count; }

int Regex::group_index(std::string_view name) const { return impl_->group_number(name); }

// pos moves only the start of the search: lookbehind still sees the text before it, and "^" does
// not match there merely because the search begins there.
std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t pos) const {
    return impl_->run(subject, pos, 0);
}

std::optional<Regex::Match> Regex::match(std::string_view subject, std::size_t pos) const {
    return impl_->run(subject, pos, PCRE2_ANCHORED);
}

// The end is part of the match itself, so the engine tries other branches to reach it: "a|ab" on
// "ab" succeeds with "ab".
std::optional<Regex::Match> Regex::fullmatch(std::string_view subject) const {
    return impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Regex::Match> Regex::finditer(std::string_view subject) const {
    std::vector<Match> out;
    impl_->each(subject, [&](Match& m) { out.push_back(std::move(m)); });
    return out;
}

std::vector<std::string> Regex::findall(std::string_view subject) const {
    // With several groups one string per match would not do, so the caller is sent to the other
    // method.
    if (impl_->capture_count > 1) throw TypeError("findall() of a pattern with several groups: use findall_groups()");
    std::vector<std::string> out;
    // With one group its text is returned, otherwise the whole match.
    std::size_t group = impl_->capture_count == 1 ? 1 : 0;
    impl_->each(subject, [&](const Match& m) { out.push_back(m.str(group)); });
    return out;
}

std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view subject) const {
    std::vector<std::vector<std::string>> out;
    impl_->each(subject, [&](const Match& m) {
        std::vector<std::string> row;
        // Starts at 1 to leave out the whole match, so a pattern without groups gives empty rows.
        for (std::size_t g = 1; g < m.groups.size(); ++g) row.push_back(m.str(g));
        out.push_back(std::move(row));
    });
    return out;
}

std::string Regex::sub(std::string_view replacement, std::string_view subject, int count) const {
    // Parsed once, ahead of the matching, so a bad template throws even when nothing matches.
    std::vector<TemplatePiece> pieces = impl_->parse_template(replacement);
    return sub(
        [&](const Match& m) {
            std::string out;
            for (const TemplatePiece& piece : pieces)
                out += piece.group < 0 ? piece.literal : m.str(static_cast<std::size_t>(piece.group));
            return out;
        },
        subject, count);
}

std::string Regex::sub(const std::function<std::string(const Match&)>& replace, std::string_view subject,
                       int count) const {
    // A negative count replaces nothing, while 0 replaces every match.
    if (count < 0) return std::string(subject);
    std::string out;
    std::size_t last = 0;
    impl_->each(
        subject,
        [&](const Match& m) {
            // Copies the untouched text since the previous match. Replacing \d by "-" in "a1b2"
            // appends "a", "-", "b", "-".
            out.append(subject.substr(last, m.start - last));
            out += replace(m);
            last = m.end;
        },
        count);
    // The tail after the last match, or the whole subject when there was none.
    out.append(subject.substr(last));
    return out;
}

std::string Regex::escape(std::string_view text) {
    // The characters Python's re.escape() escapes; every other byte stands for itself.
    constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    // Room for the worst case, in which each character gets a backslash.
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Pieces between matches, with the groups of each separator in between: "(,)" on "a,b" gives "a",
// ",", "b". A negative maxsplit does not split, and 0 sets no limit.
std::vector<std::string> Regex::split(std::string_view subject, int maxsplit) const {
    std::vector<std::string> out;
    if (maxsplit < 0) return {std::string(subject)};
    std::size_t last = 0;
    impl_->each(
        subject,
        [&](const Match& m) {
            out.emplace_back(subject.substr(last, m.start - last));
            for (std::size_t g = 1; g < m.groups.size(); ++g) out.push_back(m.str(g));
            last = m.end;
        },
        maxsplit);
    // Added even when empty, so the result has at least one element.
    out.emplace_back(subject.substr(last));
    return out;
}

}  // namespace zanth_tessel
