#pragma once
// Language detection on CLD2 with langdetect's codes. URLs and e-mail addresses are removed
// first, as langdetect does. Text in which CLD2 finds no reliable language (empty text, digits,
// symbols) raises ValueError "No features in text." as langdetect does. Invalid UTF-8 bytes count
// as blanks. Thread-safe.
#include <string>
#include <string_view>

namespace zanth_tessel::lang {

// "en", "id", "de", "he", "zh-cn", "zh-tw", ... CLD2's "ms" is reported as "id".
std::string detect(std::string_view text);

}  // namespace zanth_tessel::lang
