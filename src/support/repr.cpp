/*
 * Turns values into the text that Python's repr(), str() and format(x, 'g') would give. Most of
 * the work is done by appenders that add to one output string, owned by the public function that
 * was called. append_repr picks an appender by the value's type and calls itself for the items of
 * arrays and objects, so a string or float reads the same alone as inside a container. Binary
 * values need a further test, because big integers and packed grids are stored that way too.
 */
#include "support/repr.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/packed_grid.hpp"
#include "support/text.hpp"

namespace zanth_tessel::py {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first: 0x1F with 2 digits gives 1 at shift 4, then f
// at shift 0. Higher bits of a wider value are dropped, so callers pick the width from the value's
// range.
void append_hex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// The shortest round-trip digits of |d| (finite, non-zero) and the decimal exponent of the first
// digit: d == 0.DIGITS * 10^decpt.
struct Digits {
    std::string digits;
    int decpt = 0;
};

// Reads the digits back out of to_chars' scientific form, which without a precision is the
// shortest that round-trips. 12.5 gives 1.25e+01, hence digits 125 and decpt 2, since 0.125 * 10^2
// is 12.5.
Digits shortest_digits(double d) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t e = text.find('e');
    Digits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    // Adding 1 accounts for the point moving from after the first digit to before it.
    out.decpt = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
    return out;
}

void append_float(std::string& out, double d) {
    // NaN is handled before the sign test, because a NaN may carry a sign bit and Python prints
    // none.
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    // signbit rather than d < 0 keeps the sign of negative zero, which prints as -0.0.
    if (std::signbit(d)) out.push_back('-');
    if (std::isinf(d)) {
        out += "inf";
        return;
    }
    if (d == 0) {
        out += "0.0";
        return;
    }
    Digits dg = shortest_digits(d);
    const std::string& digits = dg.digits;
    int n = static_cast<int>(digits.size());
    int decpt = dg.decpt;
    // 0.0001 has decpt -3 and stays positional, 0.00001 has -4 and prints as 1e-05; 1e15 has 16
    // and stays positional, 1e16 has 17 and prints as 1e+16.
    if (decpt <= -4 || decpt > 16) {
        // Python's repr switches to exponent notation outside 1e-5 <= |d| < 1e16.
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        int exponent = decpt - 1;
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        int magnitude = std::abs(exponent);
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
    } else if (decpt <= 0) {
        // 0.00012 has digits 12 and decpt -3, so three zeros come between the point and the
        // digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt < n) {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(decpt));
    } else {
        // 100.0 has the single digit 1 and decpt 3: two zeros are appended, then .0 so that it
        // still reads as a float.
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        out += ".0";
    }
}

void append_str_repr(std::string& out, std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    // When both kinds of quote occur, the single quote stays the delimiter and the ones inside are
    // escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    out.push_back(quote);
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t begin = pos;
        char32_t cp = text::next_code_point(s, pos);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp < 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (text::is_printable(cp)) {
            // next_code_point has moved pos past this character, so begin to pos spans its UTF-8
            // bytes, which are copied unchanged.
            out.append(s.substr(begin, pos - begin));
        } else if (cp <= 0xFF) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp <= 0xFFFF) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out += "\\U";
            append_hex(out, cp, 8);
        }
    }
    out.push_back(quote);
}

// Unlike the string form, nothing is decoded: each byte from 0x7F up is escaped on its own, so the
// bytes c3 a9 print as \xc3\xa9.
void append_bytes_repr(std::string& out, const Value::binary_t& bytes) {
    bool has_single = false;
    bool has_double = false;
    for (auto b : bytes) {
        has_single |= b == '\'';
        has_double |= b == '"';
    }
    char quote = has_single && !has_double ? '"' : '\'';
    out += 'b';
    out.push_back(quote);
    for (auto b : bytes) {
        if (b == static_cast<unsigned char>(quote) || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            append_hex(out, b, 2);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    out.push_back(quote);
}

// A packed grid as the list of rows of strings it stands for.
void append_packed_repr(std::string& out, const PackedGrid& grid) {
    out.push_back('[');
    for (std::size_t r = 0; r < grid.size(); ++r) {
        if (r > 0) out += ", ";
        out.push_back('[');
        for (std::size_t c = 0; c < grid.width(r); ++c) {
            if (c > 0) out += ", ";
            append_str_repr(out, grid.cell(r, c));
        }
        out.push_back(']');
    }
    out.push_back(']');
}

// repr() recurses; deeper nesting than this is refused rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 4096;

void append_repr(std::string& out, const Value& v, int depth = 0) {
    // The outermost value has depth 0 and each container level adds one, so depth 4096 is still
    // printed and 4097 throws.
    if (depth > kMaxDepth) throw ValueError("Value nested too deeply for repr()");
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            out += "None";
            return;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "True" : "False";
            return;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            append_float(out, v.get<double>());
            return;
        case Value::value_t::string:
            append_str_repr(out, v.get_ref<const std::string&>());
            return;
        case Value::value_t::binary:
            // Plain bytes are what is left when neither test matches; without the tests a big
            // integer or a grid would print as b'..'.
            if (json::is_big_integer(v))
                out += json::big_integer_digits(v);
            else if (PackedGrid::is_packed(v))
                append_packed_repr(out, PackedGrid(v));
            else
                append_bytes_repr(out, v.get_binary());
            return;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : v) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, item, depth + 1);
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_str_repr(out, it.key());
                out += ": ";
                append_repr(out, it.value(), depth + 1);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string repr(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_str_repr(out, s);
    return out;
}

std::string repr(const std::string& s) { return repr(std::string_view(s)); }

// Without this overload a string literal would pick repr(bool), since pointer to bool is a
// standard conversion and beats the one to string_view, and would print True.
std::string repr(const char* s) { return s ? repr(std::string_view(s)) : "None"; }

std::string repr(bool b) { return b ? "True" : "False"; }

std::string repr(double d) {
    std::string out;
    append_float(out, d);
    return out;
}

std::string repr(const Value& v) {
    std::string out;
    append_repr(out, v);
    return out;
}

// Only a string at the top level loses its quotes: a list holding the string a still gives ['a'].
std::string str(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return repr(v);
}

std::string format_g(double d, int precision) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (precision < 0) precision = 6;
    if (precision == 0) precision = 1;
    // to_chars' general format is C's %g without the locale; Python's 'g' matches it for
    // finite values.
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    // Only `precision` digits are significant, so the 400 spare characters are for the sign,
    // point, leading zeros and exponent. With precision 6, 1234567 gives 1.23457e+06.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d, std::chars_format::general, precision);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string type_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "NoneType";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "int";
        case Value::value_t::number_float: return "float";
        case Value::value_t::string: return "str";
        case Value::value_t::array: return "list";
        case Value::value_t::object: return "dict";
        // Binary values are told apart in the same order as in append_repr, so the type named here
        // fits the text printed there.
        default: return json::is_big_integer(v) ? "int" : PackedGrid::is_packed(v) ? "list" : "bytes";
    }
}

}  // namespace zanth_tessel::py
