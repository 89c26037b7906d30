#pragma once
// One argument of a printf-style log message, and the formatting of a message from a list of
// them. The logger's templates turn their arguments into these so that formatting happens in
// one compiled function, and the headers a host includes need no formatting library.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace zanth_tessel::logging {

class FormatArg {
public:
    // Integers keep the width and signedness the formatter would give them (a 32-bit -1 is
    // "ffffffff" in %x, a 64-bit one twice as long); char stays a character, bool a truth
    // value, float stays float (%a prints a float's own digits); strings are held
    // by reference, never copied; a char pointer may be null.
    using Value = std::variant<int, unsigned, long long, unsigned long long, bool, char, float, double,
                               const char*, std::string_view, const void*>;

    // Implicit, so that a template can build a list of them from its arguments.
    template <class T>
    FormatArg(const T& value) : value_(held(value)) {}

    const Value& value() const { return value_; }

private:
    template <class T>
    static Value held(const T& value) {
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, float> ||
                      std::is_same_v<T, double>)
            return Value(std::in_place_type<T>, value);
        else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, short> || std::is_same_v<T, int> ||
                           std::is_same_v<T, long> || std::is_same_v<T, long long>) {
            if constexpr (sizeof(T) <= sizeof(int)) return static_cast<int>(value);
            else return static_cast<long long>(value);
        } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
                             std::is_same_v<T, unsigned> || std::is_same_v<T, unsigned long> ||
                             std::is_same_v<T, unsigned long long>) {
            if constexpr (sizeof(T) <= sizeof(unsigned)) return static_cast<unsigned>(value);
            else return static_cast<unsigned long long>(value);
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
            return static_cast<const char*>(value);
        else if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string_view(value);  // std::string, string_view, a char array
        else if constexpr (std::is_same_v<T, const void*> || std::is_same_v<T, void*> ||
                           std::is_same_v<T, std::nullptr_t>)
            return static_cast<const void*>(value);
        else
            static_assert(sizeof(T) == 0, "a log message takes integers, floating point, characters, strings and void pointers");
    }

    Value value_;
};

// `format` with printf's conversions (%s, %d, %zu, %.1f, %x, %%, flags and widths) applied to
// `args` in order. Throws std::runtime_error on a malformed format or a missing argument.
std::string format_printf(std::string_view format, std::span<const FormatArg> args);

}  // namespace zanth_tessel::logging
