#pragma once
// JSON text exactly as Python's json.dumps() writes it, and JSON reading with a depth limit.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::json {

struct DumpOptions {
    // None: one line. A number: newline + that many blanks per level (json.dumps(indent=N)).
    std::optional<int> indent;
    // Separators; Python's defaults are ", " and ": " without indent, "," and ": " with one.
    std::optional<std::string> item_separator;
    std::optional<std::string> key_separator;
    bool ensure_ascii = true;
    bool sort_keys = false;
    // Python writes NaN/Infinity when allowed; otherwise ValueError.
    bool allow_nan = true;
};

// json.dumps(value, ...). Floats use Python's repr ("1e-05", "1e+16", "3.0"). A big integer is
// written as its digits; any other binary value is a TypeError (as bytes are in Python); nesting deeper than 4096 levels is a ValueError.
std::string dumps(const Value& value, const DumpOptions& options = {});
// json.dump(value, file): the same text written to `file` as it is made, through a small buffer,
// so a big document is never held whole. An error part-way leaves the text before it written (as
// Python's does); a failing write is an OSError.
void dump(const Value& value, std::FILE* file, const DumpOptions& options = {});

// An integer outside the 64-bit range, which a Value cannot hold as a number, is kept as its
// decimal digits in a binary value of this subtype: json::dumps, py::repr and py::str write the
// digits, py::equal compares them, and it is always true. Only the reader and big_integer()
// make one; nothing converts it to a float.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x7a74696e74ULL;
// A big integer from its digits (an optional "-" then digits without leading zeros).
Value big_integer(std::string_view digits);
bool is_big_integer(const Value& value);
// The digits of a big integer (empty for any other value).
std::string big_integer_digits(const Value& value);

// Nesting depth beyond which reading fails with JSONDecodeError.
constexpr int kDefaultMaxDepth = 512;

// json.loads(text): throws JSONDecodeError (a ValueError) for malformed text or nesting deeper
// than `max_depth`. Accepts NaN, Infinity and -Infinity as Python does.
Value loads(std::string_view text, int max_depth = kDefaultMaxDepth);
// Reads a whole file as JSON; FileNotFoundError etc. for file failures.
Value load_file(const std::string& path, int max_depth = kDefaultMaxDepth);

}  // namespace zanth_tessel::json
