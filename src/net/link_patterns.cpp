#include "net/link_patterns.hpp"

#include <array>
#include <optional>
#include <string>

#include "support/regex.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net {
namespace {

// Python's IGNORECASE also equates these four letters with ASCII ones, which PCRE2's caseless
// matching does not all do; rewriting them 1:1 first makes the match exact.
struct Fold {
    std::string_view utf8;
    char ascii;
};
constexpr std::array<Fold, 4> kFolds = {{{"\xC4\xB0", 'i'}, {"\xC4\xB1", 'i'}, {"\xC5\xBF", 's'}, {"\xE2\x84\xAA", 'k'}}};

// The text to match, folded where needed; nullopt for text that is not valid UTF-8.
std::optional<std::string> prepared(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    std::string out(text);
    for (const auto& fold : kFolds)
        for (auto at = out.find(fold.utf8); at != std::string::npos; at = out.find(fold.utf8, at + 1))
            out.replace(at, fold.utf8.size(), 1, fold.ascii);
    return out;
}

bool matches_any(const Regex* const* patterns, std::size_t count, std::string_view text) {
    auto subject = prepared(text);
    if (!subject) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (patterns[i]->match(*subject)) return true;
    return false;
}

}  // namespace

bool is_youtube_url(std::string_view text) {
    static const Regex pattern(R"(^(https?://)?(www\.|m\.)?(youtube\.com|youtu\.be)(/|$))", Regex::IGNORECASE);
    const Regex* patterns[] = {&pattern};
    return matches_any(patterns, 1, text);
}

bool is_google_drive_url(std::string_view text) {
    static const Regex file(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))", Regex::IGNORECASE);
    static const Regex open(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))", Regex::IGNORECASE);
    static const Regex download(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))", Regex::IGNORECASE);
    static const Regex docs(R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))",
                            Regex::IGNORECASE);
    const Regex* patterns[] = {&file, &open, &download, &docs};
    return matches_any(patterns, 4, text);
}

}  // namespace zanth_tessel::net
