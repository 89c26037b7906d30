#include "support/format_arg.hpp"

#include <fmt/printf.h>

#include <array>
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

}  // namespace

std::string format_printf(std::string_view format, std::span<const FormatArg> args) {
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
