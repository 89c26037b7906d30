#pragma once
// What the text analyser asks of libphonenumber. It lives in the module libzanth_tessel_phone.so,
// loaded at the first phone-number search (docs/conventions.md).
#include <string>
#include <vector>

#include "platform/zanth_privacy/text_analyzer.hpp"

namespace zanth_privacy {

class PhoneFinder {
public:
    virtual ~PhoneFinder() = default;
    // Appends a validated "PHONE_NUMBER" result for every valid number of the UTF-8 `text` in
    // `region` ("US", "ID", or "ZZ" for international numbers only).
    virtual void find(const std::string& text, const std::string& region, std::vector<RecognizerResult>& found) const = 0;
};

}  // namespace zanth_privacy
