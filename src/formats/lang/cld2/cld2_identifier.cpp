// Language identification on CLD2, built as the module libzanth_tessel_cld2.so.
#include <cstdio>  // the CLD2 header needs it

#include <cld2/public/compact_lang_det.h>

#include "formats/lang/language_identifier.hpp"

namespace CLD2 {
// Declared by hand, so it must stay identical to the library's own declaration.
const char* LanguageCode(Language lang);
}

namespace zanth_tessel::lang {
namespace {

class Cld2Identifier final : public LanguageIdentifier {
public:
    std::string identify(std::string_view text) const override {
        // The call fills these arrays, but nothing here reads them; the answer comes from the
        // returned summary language.
        CLD2::Language top3[3];
        int percent3[3];
        int text_bytes = 0;
        bool reliable = false;
        // The cast to int cannot overflow for text from detect, which cuts its input to 1 MiB
        // first.
        const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
            text.data(), static_cast<int>(text.size()), true, top3, percent3, &text_bytes, &reliable);
        // An empty code makes detect throw ValueError.
        if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE || text_bytes == 0) return {};
        return CLD2::LanguageCode(language);
    }
};

}  // namespace
}  // namespace zanth_tessel::lang

// detect casts the looked-up entry to this exact signature, so change both together.
extern "C" const zanth_tessel::lang::LanguageIdentifier& zt_cld2_module() {
    static const zanth_tessel::lang::Cld2Identifier identifier;
    return identifier;
}
