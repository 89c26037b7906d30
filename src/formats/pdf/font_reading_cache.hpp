#pragma once
// FontReadingCache: what the codes of a document's fonts read as (code_readings.hpp), read once
// per font dictionary for the whole document instead of on every page that draws with the font.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/pdf/code_readings.hpp"

namespace zanth_tessel::formats::pdf {

struct FontReadings {
    std::vector<CodeReading> codes;  // of a simple font: read_code_readings
    std::unordered_map<uint32_t, std::string> long_to_unicode;  // of a composite font: read_long_to_unicode
};

class FontReadingCache {
public:
    // The readings of font dictionary `dict` (`multibyte`: a composite font). Those of an indirect
    // dictionary are kept for later pages, for at most kMaxFonts fonts; the rest are read afresh.
    std::shared_ptr<const FontReadings> get(fz_context* ctx, pdf_obj* dict, bool multibyte);

    // A font's readings take about 10 KB: this keeps a few MB for files of very many fonts.
    static constexpr std::size_t kMaxFonts = 256;

private:
    std::unordered_map<int, std::shared_ptr<const FontReadings>> fonts_;  // by object number
};

}  // namespace zanth_tessel::formats::pdf
