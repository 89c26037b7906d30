/*
 * Turns a Value tree into JSON text and JSON text back into a Value tree, following the grammar
 * and error texts of Python's json. Writing goes through one Writer template: dumps runs it twice,
 * first with a Counter to learn the length and then into a string of that size, while dump runs it
 * once over a buffer that is emptied into a file. Reading goes through Reader, which moves one
 * byte offset over the text and keeps open containers on its own stack. Integers too wide for 64
 * bits pass through both directions as binary Values that hold their digits.
 */
#include "support/json.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/packed_grid.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// The writer recurses; a Value nested deeper than this (only a program can build one, reading is
// bounded by max_depth) is refused rather than allowed to exhaust the stack.
constexpr int kMaxWriteDepth = 4096;
// What a writer to a file holds before handing it on.
constexpr std::size_t kFileBuffer = 64 * 1024;

template <class Out>
void append_u_escape(Out& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// ---------------------------------------------------------------------------------------------
// Writing

// Stands in for the output text where only its length is wanted.
class Counter {
public:
    // These calls mirror the ones Writer makes on a std::string while producing text. A new kind
    // of append in Writer needs its counterpart here, adding exactly as many bytes, or the
    // counting pass fails to compile or gives a wrong length.
    void push_back(char) { ++size_; }
    void append(const char*, std::size_t n) { size_ += n; }
    void append(std::size_t n, char) { size_ += n; }
    void append(std::string_view s) { size_ += s.size(); }
    Counter& operator+=(std::string_view s) {
        size_ += s.size();
        return *this;
    }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

// Writes into one buffer (given its final size by a counting pass first), or, given a file, into
// a small buffer handed to the file each time it fills: a big document is then never held whole.
template <class Out = std::string>
class Writer {
public:
    // Keeps a reference to `options`, which must outlive the writer. With an indent a line break
    // follows each comma, so the default separator drops its trailing space.
    explicit Writer(const DumpOptions& options, std::FILE* file = nullptr) : options_(options), file_(file) {
        bool indented = options.indent.has_value();
        item_separator_ = options.item_separator.value_or(indented ? "," : ", ");
        key_separator_ = options.key_separator.value_or(": ");
    }

    // Compiled only for an Out that has reserve: a template member is instantiated on use, and the
    // counting pass does not call it.
    void reserve(std::size_t size) { out_.reserve(size); }

    // `level` is the number of containers around `v`, 0 at the root. Arrays and objects call back
    // here with level + 1, so the check below bounds the recursion: level 4096 is still written,
    // 4097 is refused.
    void write(const Value& v, int level) {
        if (level > kMaxWriteDepth) throw ValueError("Value nested too deeply to write as JSON");
        switch (v.type()) {
            case Value::value_t::null:
            case Value::value_t::discarded:
                out_ += "null";
                return;
            case Value::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                return;
            case Value::value_t::number_integer:
                write_integer(v.get<std::int64_t>());
                return;
            case Value::value_t::number_unsigned:
                write_integer(v.get<std::uint64_t>());
                return;
            case Value::value_t::number_float:
                write_float(v.get<double>());
                return;
            case Value::value_t::string:
                write_string(v.get_ref<const std::string&>());
                return;
            case Value::value_t::binary:
                // Binary values come in three kinds, told apart here: a packed grid is written as
                // nested lists, a big integer as its bare digits without quotes, and other bytes
                // are refused as Python refuses them.
                if (PackedGrid::is_packed(v)) return write_packed_grid(PackedGrid(v), level);
                if (!is_big_integer(v)) throw TypeError("Object of type bytes is not JSON serializable");
                out_ += big_integer_digits(v);
                return;
            case Value::value_t::array:
                write_array(v, level);
                return;
            case Value::value_t::object:
                write_object(v, level);
                return;
        }
    }

    // Moves the result out, so it is the last call on a writer.
    Out take() { return std::move(out_); }

    // Hands the buffer to the file: OSError when the file refuses it.
    void flush() {
        if (out_.empty()) return;
        if (std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) throw_os_error(errno, "JSON output");
        // Clearing keeps the allocated block, so the same memory serves for the next stretch of
        // output.
        out_.clear();
    }

private:
    // Called between pieces of output, so the buffer may pass kFileBuffer by the size of the last
    // piece before it is emptied. Without a file it does nothing, and for a Counter the body is
    // discarded at compile time, which matters because Counter lacks what flush uses.
    void maybe_flush() {
        if constexpr (std::is_same_v<Out, std::string>)
            if (file_ && out_.size() >= kFileBuffer) flush();
    }

    template <class Integer>
    void write_integer(Integer i) {
        // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
        // characters, so to_chars cannot run out of room and its error code needs no check.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
        out_.append(digits, static_cast<std::size_t>(end - digits));
    }

    // Without an indent the output stays on one line. An indent of 0 or less still breaks lines
    // but adds no spaces; indent 2 at level 3 gives a line break and 6 spaces.
    void newline(int level) {
        if (!options_.indent) return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(std::max(0, *options_.indent) * level), ' ');
    }

    void write_float(double d) {
        if (std::isfinite(d)) {
            out_ += py::repr(d);
            return;
        }
        // JSON has no form for these values. When allowed, they are written as the three words
        // Reader accepts, so they can be read back.
        if (!options_.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
        out_ += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }

    static bool plain(char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    }

    // Alternates between copying a run of plain bytes and handling the one code point that stopped
    // the run. next_code_point moves `pos` past what it decoded, which is what advances the loop
    // on that second path.
    void write_string(std::string_view s) {
        out_.push_back('"');
        for (std::size_t pos = 0; pos < s.size();) {
            // Printable ASCII other than the quote and backslash is copied as a run, of at most
            // a buffer's size: a long text goes to the file as it is written, not held escaped.
            std::size_t run = pos;
            const std::size_t most = std::min(s.size(), pos + kFileBuffer);
            while (run < most && plain(s[run])) ++run;
            if (run > pos) {
                out_.append(s.data() + pos, run - pos);
                pos = run;
                maybe_flush();
                if (pos == s.size()) break;
                // The run ended at the size limit and not at a special character, so the next byte
                // may be plain again. A text of 150000 letters is copied as runs of 65536, 65536
                // and 18928.
                if (pos == most) continue;
            }
            // Remembers where the code point starts, so that its source bytes can be copied
            // unchanged when ensure_ascii is off.
            std::size_t begin = pos;
            char32_t cp = text::next_code_point(s, pos);
            switch (cp) {
                case '"': out_ += "\\\""; continue;
                case '\\': out_ += "\\\\"; continue;
                case '\n': out_ += "\\n"; continue;
                case '\r': out_ += "\\r"; continue;
                case '\t': out_ += "\\t"; continue;
                case '\b': out_ += "\\b"; continue;
                case '\f': out_ += "\\f"; continue;
                default: break;
            }
            // Control characters without a short form are escaped whatever ensure_ascii says,
            // since JSON forbids them raw inside a string and Reader refuses them.
            if (cp < 0x20) {
                append_u_escape(out_, cp);
            } else if (!options_.ensure_ascii) {
                out_.append(s.substr(begin, pos - begin));
            } else if (cp < 0x7F) {
                out_.push_back(static_cast<char>(cp));
            } else if (cp <= 0xFFFF) {
                append_u_escape(out_, cp);  // also a raw byte, as its surrogate-escape unit
            } else {
                char32_t v = cp - 0x10000;
                append_u_escape(out_, 0xD800 | (v >> 10));
                append_u_escape(out_, 0xDC00 | (v & 0x3FF));
            }
        }
        out_.push_back('"');
        maybe_flush();
    }

    // The list of rows of strings the grid stands for, as write_array writes it.
    void write_packed_grid(const PackedGrid& grid, int level) {
        // Rows sit one level down and cells two, and cells go straight to write_string without
        // passing the depth check in write, so the check is made here for both levels at once.
        if (level + 2 > kMaxWriteDepth) throw ValueError("Value nested too deeply to write as JSON");
        if (grid.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        for (std::size_t r = 0; r < grid.size(); ++r) {
            if (r > 0) out_ += item_separator_;
            newline(level + 1);
            // An empty row stays "[]" with no line break inside, matching what write_array does
            // for an empty list.
            if (grid.width(r) == 0) {
                out_ += "[]";
                continue;
            }
            out_.push_back('[');
            for (std::size_t c = 0; c < grid.width(r); ++c) {
                if (c > 0) out_ += item_separator_;
                newline(level + 2);
                write_string(grid.cell(r, c));
            }
            newline(level + 1);
            out_.push_back(']');
            maybe_flush();
        }
        newline(level);
        out_.push_back(']');
    }

    void write_array(const Value& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const Value& item : v) {
            if (!first) out_ += item_separator_;
            first = false;
            newline(level + 1);
            write(item, level + 1);
            // Flushing after each item lets a long array reach the file piece by piece; objects
            // get the same effect through write_string, which flushes after each key.
            maybe_flush();
        }
        newline(level);
        out_.push_back(']');
    }

    void write_object(const Value& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_.push_back('{');
        bool first = true;
        auto member = [&](const std::string& key, const Value& value) {
            if (!first) out_ += item_separator_;
            first = false;
            newline(level + 1);
            write_string(key);
            out_ += key_separator_;
            write(value, level + 1);
        };
        const auto& members = v.get_ref<const Value::object_t&>();
        if (options_.sort_keys) {
            // Sorts pointers, so no key or value is copied. Keys compare byte by byte, which for
            // UTF-8 is the same as code point order, the order Python sorts strings in.
            std::vector<const Value::object_t::value_type*> sorted;
            sorted.reserve(members.size());
            for (const auto& entry : members) sorted.push_back(&entry);
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* entry : sorted) member(entry->first, entry->second);
        } else {
            for (const auto& [key, value] : members) member(key, value);
        }
        newline(level);
        out_.push_back('}');
    }

    const DumpOptions& options_;
    std::FILE* file_;
    std::string item_separator_;
    std::string key_separator_;
    Out out_;
};

// ---------------------------------------------------------------------------------------------
// Reading: Python's json grammar (NaN, Infinity, -Infinity accepted), Python's error texts, an
// explicit stack instead of recursion so that the depth limit is the only bound on nesting.

class Reader {
public:
    // Only a view of `text` is kept, so the text must stay alive until parse returns. The
    // resulting Value owns its strings and does not refer to it.
    Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

    // Accepts exactly one value with optional space around it. Empty or blank text fails with
    // "Expecting value", and anything after the value with "Extra data".
    Value parse() {
        if (text::startswith(text_, "\xEF\xBB\xBF")) fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_space();
        Value result = parse_value();
        skip_space();
        if (pos_ != text_.size()) fail("Extra data", pos_);
        return result;
    }

private:
    // One container still being filled. For an object, read_key stores `key` and set then moves it
    // out, so the two must alternate.
    struct Frame {
        Value container;
        std::string key;  // pending key of an object

        // A repeated key keeps its place and takes the new value.
        void set(Value value) { container[std::move(key)] = std::move(value); }
    };

    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        // Python reports line, column and character index, counting code points.
        std::string_view before = text_.substr(0, at);
        std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        std::size_t last_newline = before.rfind('\n');
        std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
        std::size_t column = text::length(before.substr(line_start)) + 1;
        // The exception carries its own copy of the text, so it stays valid after the caller's
        // buffer is gone.
        throw JSONDecodeFailure({what, std::string(text_), text::length(before), line, column});
    }

    void skip_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Does not look at what follows the word: "nullx" reads as null, and the stray "x" is then
    // rejected by whoever reads on.
    bool consume_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // A scalar at pos_, or the start of a container pushed on the stack (returns false then).
    bool parse_scalar_or_open(Value& out, std::vector<Frame>& stack) {
        if (pos_ >= text_.size()) fail("Expecting value", pos_);
        char c = text_[pos_];
        if (c == '{' || c == '[') {
            // The stack holds the containers already open, so with max_depth 2 the text "[[1]]" is
            // read and the third bracket of "[[[" fails.
            if (static_cast<int>(stack.size()) >= max_depth_)
                fail("Nesting deeper than " + std::to_string(max_depth_) + " levels", pos_);
            ++pos_;
            stack.push_back(Frame{c == '{' ? Value::object() : Value::array(), {}});
            return false;
        }
        if (c == '"') {
            out = parse_string();
            return true;
        }
        if (consume_word("null")) {
            out = nullptr;
        } else if (consume_word("true")) {
            out = true;
        } else if (consume_word("false")) {
            out = false;
        } else if (consume_word("NaN")) {
            out = std::numeric_limits<double>::quiet_NaN();
        } else if (consume_word("Infinity")) {
            out = std::numeric_limits<double>::infinity();
        } else if (consume_word("-Infinity")) {
            out = -std::numeric_limits<double>::infinity();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // -Infinity has been tried by now, so a leading minus sign here can only begin a
            // number.
            out = parse_number();
        } else {
            fail("Expecting value", pos_);
        }
        return true;
    }

    // The outer loop reads a scalar or opens a container; the inner loop attaches a finished value
    // to its parent and closes as many containers as end there. For {"a":[1]} it opens the object,
    // reads key a, opens the array and reads 1; the inner loop then adds 1 to the array, closes
    // it, stores it under a, closes the object and returns it.
    Value parse_value() {
        std::vector<Frame> stack;
        Value current;
        for (;;) {
            bool have_value = parse_scalar_or_open(current, stack);
            if (!have_value) {
                // Just opened a container: handle an immediate close or the first key.
                skip_space();
                Frame& top = stack.back();
                if (top.container.is_object()) {
                    if (at('}')) {
                        ++pos_;
                        // The container is moved out before pop_back destroys its frame, and `top`
                        // must not be used after that. The same order holds at the other two
                        // closings.
                        current = std::move(top.container);
                        stack.pop_back();
                    } else {
                        read_key(top);
                        continue;
                    }
                } else if (at(']')) {
                    ++pos_;
                    current = std::move(top.container);
                    stack.pop_back();
                } else {
                    continue;
                }
            }
            // `current` is complete: attach it to its parent and move on.
            for (;;) {
                // The root value is complete. Trailing space is left for parse, which then checks
                // that the text has ended.
                if (stack.empty()) return current;
                Frame& top = stack.back();
                skip_space();
                if (top.container.is_object()) {
                    top.set(std::move(current));
                    if (at(',')) {
                        ++pos_;
                        skip_space();
                        read_key(top);
                        break;
                    }
                    if (!at('}')) fail("Expecting ',' delimiter", pos_);
                } else {
                    top.container.push_back(std::move(current));
                    if (at(',')) {
                        // After a comma the outer loop insists on a value, so "[1,]" fails at the
                        // closing bracket. In an object read_key insists on a quoted key in the
                        // same way.
                        ++pos_;
                        skip_space();
                        break;
                    }
                    if (!at(']')) fail("Expecting ',' delimiter", pos_);
                }
                // Steps over the closing bracket. The closed container becomes `current`, and the
                // loop goes round to attach it to the next frame down.
                ++pos_;
                current = std::move(top.container);
                stack.pop_back();
            }
        }
    }

    // Reads `"key" :` and leaves pos_ at the value.
    void read_key(Frame& frame) {
        if (!at('"')) fail("Expecting property name enclosed in double quotes", pos_);
        frame.key = parse_string();
        skip_space();
        if (!at(':')) fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_space();
    }

    // Expects pos_ on the opening quote. Bytes from 0x80 up are copied as they stand, without
    // checking that they form valid UTF-8. A string that never closes is reported at its opening
    // quote, not at the end of the text.
    std::string parse_string() {
        std::size_t start = pos_;
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("Unterminated string starting at", start);
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Without the unsigned cast, bytes of non-ASCII characters would be negative where
            // char is signed and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", pos_);
            if (c != '\\') {
                out.push_back(c);
                ++pos_;
                continue;
            }
            std::size_t escape_at = pos_;
            ++pos_;
            if (pos_ >= text_.size()) fail("Unterminated string starting at", start);
            char e = text_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                // The position passed on is that of the "u", where a malformed escape is reported.
                case 'u': append_unicode_escape(out, escape_at + 1); break;
                default: fail("Invalid \\escape", escape_at);
            }
        }
    }

    // Reads exactly four hex digits, in either case, and moves pos_ only once all are valid:
    // "00e9" builds up 0, 0, 14, then 14 * 16 + 9 = 233.
    std::uint32_t read_hex4(std::size_t escape_at) {
        if (text_.size() - pos_ < 4) fail("Invalid \\uXXXX escape", escape_at);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_ + static_cast<std::size_t>(i)];
            int digit = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
            if (digit < 0) fail("Invalid \\uXXXX escape", escape_at);
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        pos_ += 4;
        return value;
    }

    void append_unicode_escape(std::string& out, std::size_t escape_at) {
        std::uint32_t unit = read_hex4(escape_at);
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t low = read_hex4(pos_ - 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += text::encode(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                return;
            }
            pos_ = save;
        }
        // A lone surrogate has no UTF-8 form; it becomes U+FFFD.
        out += text::encode(static_cast<char32_t>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit));
    }

    Value parse_number() {
        std::size_t start = pos_;
        if (at('-')) ++pos_;
        // A leading zero ends the integer part, so "01" reads as 0 and the "1" is left over, which
        // the caller rejects.
        if (at('0')) {
            ++pos_;
        } else if (pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') {
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        } else {
            fail("Expecting value", start);
        }
        // The spelling decides the type, not the value: "100" is an integer, while "1e2" and
        // "100.0" are doubles. A point without a digit after it is not taken, so "1." reads as 1
        // with the point left over.
        bool is_float = false;
        if (at('.') && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') {
            is_float = true;
            pos_ += 1;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        if (at('e') || at('E')) {
            std::size_t save = pos_;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                is_float = true;
                while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            } else {
                pos_ = save;  // "1e" is the number 1 followed by other text, as in Python
            }
        }
        std::string_view literal = text_.substr(start, pos_ - start);
        const char* first = literal.data();
        const char* last = literal.data() + literal.size();
        if (!is_float) {
            std::int64_t i = 0;
            // Signed is tried first and unsigned only for what does not fit: 9223372036854775807
            // is stored signed, 9223372036854775808 unsigned, and 18446744073709551616 goes on to
            // big_integer.
            if (std::from_chars(first, last, i).ec == std::errc()) return i;
            std::uint64_t u = 0;
            if (literal[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) return u;
            // Beyond 64 bits: kept exactly, as its digits.
            return big_integer(literal == "-0" ? std::string_view("0") : literal);
        }
        double d = 0;
        auto result = std::from_chars(first, last, d);
        // from_chars reports overflow and underflow with the same code and leaves `d` untouched,
        // so the direction has to be worked out from the literal.
        if (result.ec == std::errc::result_out_of_range) {
            // Too large becomes infinity and too small zero, as Python's float() does.
            bool negative = literal[0] == '-';
            std::size_t e = literal.find_first_of("eE");
            std::string_view mantissa = literal.substr(negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
            long exponent = 0;
            if (e != std::string_view::npos) {
                std::string_view ex = literal.substr(e + 1);
                if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
                // An exponent too long even for a long is replaced by half the limit of its sign,
                // which leaves room to add the digit count below without overflowing.
                if (std::from_chars(ex.data(), ex.data() + ex.size(), exponent).ec != std::errc())
                    exponent = ex[0] == '-' ? std::numeric_limits<long>::min() / 2 : std::numeric_limits<long>::max() / 2;
            }
            long integer_digits = static_cast<long>(std::min(mantissa.find('.'), mantissa.size()));
            bool huge = exponent > 0 && integer_digits + exponent > 0;
            huge = huge || (exponent >= 0 && integer_digits > 300);
            d = huge ? std::numeric_limits<double>::infinity() : 0.0;
            // Also applies to zero, so "-1e-400" gives -0.0.
            if (negative) d = -d;
        }
        return d;
    }

    std::string_view text_;
    int max_depth_;
    // Byte offset of the next unread character; it does not pass text_.size(), which substr and
    // the subtraction in read_hex4 rely on.
    std::size_t pos_ = 0;
};

}  // namespace

// Stores the digits, with any minus sign, one byte per character. Nothing here checks them and the
// writer prints them unquoted, so `digits` must already be a valid JSON integer.
Value big_integer(std::string_view digits) {
    return Value::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}

// The subtype is what marks the bytes as a number; binary data without it is not one.
bool is_big_integer(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kBigIntegerSubtype;
}

// Gives an empty string for a value that is not a big integer.
std::string big_integer_digits(const Value& value) {
    if (!is_big_integer(value)) return {};
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

std::string dumps(const Value& value, const DumpOptions& options) {
    // Measuring first costs less than growing a big text step by step (each step a new block,
    // its pages touched anew, the text so far copied over).
    Writer<Counter> counter(options);
    counter.write(value, 0);
    // The second pass produces the same text as the first, so the reserved size is exact. Whatever
    // the writer refuses has already been thrown by the counting pass, before the text is
    // allocated.
    Writer<> writer(options);
    writer.reserve(counter.take().size());
    writer.write(value, 0);
    return writer.take();
}

// Makes a single pass, so an error midway, such as a value that cannot be written, can leave the
// beginning of the document in the file. The file is neither closed nor flushed at the stdio level
// here; that stays with the caller.
void dump(const Value& value, std::FILE* file, const DumpOptions& options) {
    Writer<> writer(options, file);
    // The extra quarter, 16384 bytes on top of 65536, takes the piece that crosses the flush
    // threshold, so the buffer grows only for larger pieces.
    writer.reserve(kFileBuffer + kFileBuffer / 4);
    writer.write(value, 0);
    writer.flush();
}

Value loads(std::string_view text, int max_depth) { return Reader(text, max_depth).parse(); }

// The text read from the file is a temporary that lives until loads has returned, long enough for
// the view Reader keeps of it. Errors of read_file pass through unchanged.
Value load_file(const std::string& path, int max_depth) { return loads(fs::read_file(path), max_depth); }

}  // namespace zanth_tessel::json
