#include "formats/lang/language_detector.hpp"

#include <string_view>
#include <utility>

#include "formats/lang/language_identifier.hpp"
#include "support/errors.hpp"
#include "support/module.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace zanth_tessel::lang {

namespace {

constexpr std::size_t kMaxBytes = 1u << 20;  // beyond a megabyte more text does not change the answer

std::string cleaned(std::string_view text) {
    static const Regex url(R"(https?://[-_.?&~;+=/#0-9A-Za-z]{1,2076})");
    static const Regex mail(R"([-_.0-9A-Za-z]{1,64}@[-_0-9A-Za-z]{1,255}[-_.0-9A-Za-z]{1,255})");
    std::string_view head = text.substr(0, kMaxBytes);
    std::string out = mail.sub(" ", url.sub(" ", head));
    // CLD2 wants valid UTF-8: every byte that starts no well-formed sequence becomes a blank.
    return text::replace_invalid_bytes(out, " ");
}

// CLD2's codes where langdetect names the language otherwise.
std::string langdetect_code(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
        {"iw", "he"}, {"zh", "zh-cn"}, {"zh-Hant", "zh-tw"},
        {"ms", "id"},  // no Malay profile in langdetect; CLD2 mixes the two up
        {"jw", "jv"},
    };
    for (const auto& [from, to] : kRenamed)
        if (code == from) return std::string(to);
    return std::string(code);
}

const LanguageIdentifier& language_identifier() {
    using Entry = const LanguageIdentifier& (*)();
    static const Entry entry = reinterpret_cast<Entry>(support::module_entry("cld2"));
    return entry();
}

}  // namespace

std::string detect(std::string_view text) {
    std::string code = language_identifier().identify(cleaned(text));
    if (code.empty()) throw ValueError("No features in text.");
    return langdetect_code(code);
}

}  // namespace zanth_tessel::lang
