#pragma once
// What language detection asks of CLD2. It lives in the module libzanth_tessel_cld2.so, loaded at
// the first detection (docs/conventions.md): CLD2's tables are megabytes to map and relocate.
#include <string>
#include <string_view>

namespace zanth_tessel::lang {

class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;
    // CLD2's code for the language of the valid UTF-8 `text` ("en", "iw", "zh-Hant"), or "" when
    // it finds no language in it.
    virtual std::string identify(std::string_view text) const = 0;
};

}  // namespace zanth_tessel::lang
