#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::loader {

class StringUtils {
public:
    // Every run of Python white space becomes one space; both ends trimmed; "" for nullopt.
    static std::string clean_text(std::string_view text);
    static std::string clean_text(const std::string& text) { return clean_text(std::string_view(text)); }
    static std::string clean_text(const char* text) { return clean_text(std::string_view(text)); }
    static std::string clean_text(const std::optional<std::string>& text) { return text ? clean_text(*text) : ""; }
    // Everything before the last "." (the name unchanged when it holds none).
    static std::string remove_extension(std::string_view file_name);
    // `text` + " " + `new_char`, a final line feed moved behind the new character.
    static std::string append_character(std::string_view text, std::string_view new_char);
};

}  // namespace zanth_tessel::loader
