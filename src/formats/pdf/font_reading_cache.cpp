/*
 * Reads a font's codes once per numbered dictionary and shares the result with later callers.
 */
#include "formats/pdf/font_reading_cache.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

std::shared_ptr<const FontReadings> read_font(fz_context* ctx, pdf_obj* dict, bool multibyte) {
    auto readings = std::make_shared<FontReadings>();
    if (multibyte) readings->long_to_unicode = read_long_to_unicode(ctx, dict);
    else readings->codes = read_code_readings(ctx, dict);
    return readings;
}

}  // namespace

std::shared_ptr<const FontReadings> FontReadingCache::get(fz_context* ctx, pdf_obj* dict, bool multibyte) {
    // A direct dictionary has no number of its own to be known by.
    const int number = pdf_is_indirect(ctx, dict) ? pdf_to_num(ctx, dict) : 0;
    if (number <= 0) return read_font(ctx, dict, multibyte);
    // The number alone is the key, so a dictionary must come with the same `multibyte` each time.
    auto it = fonts_.find(number);
    if (it != fonts_.end()) return it->second;
    auto readings = read_font(ctx, dict, multibyte);
    // Nothing is evicted: with the table full, a new font is still returned but read again next
    // time.
    if (fonts_.size() < kMaxFonts) fonts_.emplace(number, readings);
    return readings;
}

}  // namespace zanth_tessel::formats::pdf
