#pragma once
// TextAnalyzer: finds personal data in text with patterns and checks (see docs/privacy.md for the
// types and how each is confirmed). Names, places, organisations and dates are not found: they
// need a language model that the library does not ship. The analyser is immutable and may be
// shared by any number of threads; it logs nothing of what it finds.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_privacy {

struct RecognizerResult {
    std::string entity_type;
    std::size_t start = 0;  // byte offsets into the UTF-8 text
    std::size_t end = 0;
    bool validated = false;  // confirmed by a checksum or a library check, not only a pattern
};

// The declared type of a text analyser.
class BaseTextAnalyzer {
public:
    virtual ~BaseTextAnalyzer() = default;
    // Non-overlapping findings in text order. `entities` restricts the types (ValueError for an
    // unknown name); `language` selects the language-bound types ("en": US_SSN, "id": ID_NIK and
    // ID_NPWP) and the phone region.
    virtual std::vector<RecognizerResult> analyze(std::string_view text, const std::string& language,
                                                  const std::optional<std::vector<std::string>>& entities = std::nullopt) const = 0;
};

class TextAnalyzer : public BaseTextAnalyzer {
public:
    TextAnalyzer();
    ~TextAnalyzer() override;
    TextAnalyzer(const TextAnalyzer&) = delete;
    TextAnalyzer& operator=(const TextAnalyzer&) = delete;

    std::vector<RecognizerResult> analyze(std::string_view text, const std::string& language,
                                          const std::optional<std::vector<std::string>>& entities = std::nullopt) const override;

    // Every type name the analyser knows.
    static const std::vector<std::string>& supported_entities();

private:
    struct Patterns;
    std::unique_ptr<Patterns> patterns_;
};

}  // namespace zanth_privacy
