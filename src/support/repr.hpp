#pragma once
// Python's repr() and str() texts of values: what a Python host would print.
#include <string>
#include <string_view>
#include <type_traits>

#include "support/value.hpp"

namespace zanth_tessel::py {

// repr(str): single quotes unless the text holds ' and no ", escapes \\ \n \r \t,
// other non-printable code points as \xNN, \uNNNN or \UNNNNNNNN; printable non-ASCII kept.
std::string repr(std::string_view s);
std::string repr(const std::string& s);
std::string repr(const char* s);
// repr(float): the shortest text that round-trips ("1e+16", "1e-05", "0.1", "3.0", "inf", "nan").
std::string repr(double d);
// repr(bool) and repr(int): "True"/"False" and the decimal digits (not a float's "1.0").
std::string repr(bool b);
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string repr(T i) {
    return std::to_string(i);
}
// repr() of a value: None, True/False, ints, floats as above, strings as above, bytes b'..',
// lists "[a, b]", dicts "{'k': v}" (insertion order).
std::string repr(const Value& v);
// str() of a value: strings unquoted, everything else as repr().
std::string str(const Value& v);
// type(v).__name__ of a value: "NoneType", "bool", "int" (an integer beyond 64 bits too), "float",
// "str", "list", "dict", "bytes".
std::string type_name(const Value& v);
// "%g"-style formatting with `precision` significant digits, as Python's format(x, 'g').
std::string format_g(double d, int precision = 6);

}  // namespace zanth_tessel::py
