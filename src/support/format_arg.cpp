#include "support/format_arg.hpp"

#include <fmt/printf.h>

#include <array>
#include <optional>
#include <vector>

namespace zanth_tessel::logging {

namespace {

using PrintfArg = fmt::basic_format_arg<fmt::printf_context>;

// {fmt}'s own argument for one value: the same one fmt::sprintf would build from it.
PrintfArg printf_arg(const FormatArg& arg) {
    return std::visit(
        [](const auto& value) {
            return fmt::basic_format_args<fmt::printf_context>(fmt::make_printf_args(value)).get(0);
        },
        arg.value());
}

std::string format_with(std::string_view format, std::span<const FormatArg> args, std::span<PrintfArg> converted) {
    for (std::size_t i = 0; i < args.size(); ++i) converted[i] = printf_arg(args[i]);
    return fmt::vsprintf(format, fmt::basic_format_args<fmt::printf_context>(converted.data(), static_cast<int>(converted.size())));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The precision of the conversion that takes argument `wanted`, as written (or given by a "*"),
// nullopt when it has none.
std::optional<int> precision_of(std::string_view format, std::size_t wanted, std::span<const FormatArg> args) {
    std::size_t next = 0;
    auto star = [&]() -> std::optional<int> {
        const int* value = next < args.size() ? std::get_if<int>(&args[next].value()) : nullptr;
        ++next;
        return value ? std::optional<int>(*value) : std::nullopt;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
        if (i < format.size() && format[i] == '*') star(), ++i;
        while (i < format.size() && is_digit(format[i])) ++i;
        std::optional<int> precision;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') precision = star(), ++i;
            else
                for (precision = 0; i < format.size() && is_digit(format[i]); ++i) *precision = *precision * 10 + (format[i] - '0');
        }
        if (next == wanted) return precision && *precision >= 0 ? precision : std::nullopt;
        ++next;
    }
    return std::nullopt;
}

// glibc prints a null string as "(null)", or as nothing where the precision would cut that word.
std::vector<FormatArg> with_null_strings_spelt(std::string_view format, std::span<const FormatArg> args) {
    std::vector<FormatArg> out(args.begin(), args.end());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* text = std::get_if<const char*>(&out[i].value());
        if (!text || *text) continue;
        std::optional<int> precision = precision_of(format, i, args);
        out[i] = FormatArg(std::string_view(precision && *precision < 6 ? "" : "(null)"));
    }
    return out;
}

bool has_null_string(std::span<const FormatArg> args) {
    for (const FormatArg& arg : args)
        if (const auto* text = std::get_if<const char*>(&arg.value()); text && !*text) return true;
    return false;
}

}  // namespace

std::string format_printf(std::string_view format, std::span<const FormatArg> args) {
    if (has_null_string(args)) {
        std::vector<FormatArg> spelt = with_null_strings_spelt(format, args);
        std::vector<PrintfArg> converted(spelt.size());
        return format_with(format, spelt, converted);
    }
    // A message's few arguments convert on the stack; only a long list takes the heap.
    constexpr std::size_t on_stack = 16;
    if (args.size() <= on_stack) {
        std::array<PrintfArg, on_stack> converted;
        return format_with(format, args, std::span(converted).first(args.size()));
    }
    std::vector<PrintfArg> converted(args.size());
    return format_with(format, args, converted);
}

}  // namespace zanth_tessel::logging
