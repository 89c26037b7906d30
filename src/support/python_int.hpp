#pragma once
// Python's int() on text in base 10: surrounding Python whitespace, an optional sign, Unicode
// decimal digits (category Nd) with single "_" between digits.
#include <cstdint>
#include <string_view>

namespace zanth_tessel::py {

struct ParsedInt {
    enum class Status { ok, invalid, overflow };
    Status status = Status::invalid;
    // The value when status is ok; 0 otherwise.
    std::int64_t value = 0;

    bool valid() const { return status != Status::invalid; }  // int(s) would succeed
    bool ok() const { return status == Status::ok; }           // ... and the value fits 64 bits
};

// int(s). `overflow` means Python accepts the text but its value does not fit an int64_t.
ParsedInt parse_int(std::string_view s);

// The value of decimal digit `cp` (any Nd code point), or -1.
int decimal_digit_value(char32_t cp);

}  // namespace zanth_tessel::py
