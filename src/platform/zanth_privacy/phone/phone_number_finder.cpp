// The phone-number search on libphonenumber, built as the module libzanth_tessel_phone.so.
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>

#include "platform/zanth_privacy/phone_finder.hpp"
#include "support/text.hpp"

namespace zanth_privacy {
namespace {

// libphonenumber's matcher converts the rest of its text to UTF-16 at every step, which is
// quadratic in the text's length, and it gives up after a fixed number of candidates. So it runs
// over windows of about 1 KiB. A window decides the numbers that start between `from` and
// `limit`, which lies kPhoneMargin bytes (more than any number libphonenumber accepts) before the
// window's end, so each number it takes ends inside it. The next window decides from the end of
// the last number taken (or `limit`) on, and starts at the blank before, so a number keeps the
// left context libphonenumber checks.
void find_phone_numbers(const std::string& text, const std::string& region, std::vector<RecognizerResult>& found) {
    using namespace i18n::phonenumbers;
    constexpr std::size_t kWindow = 1024, kPhoneMargin = 128, kContext = 64;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    auto continuation = [&](std::size_t at) {
        return at < text.size() && zanth_tessel::text::is_continuation_byte(text[at]);
    };
    std::size_t begin = 0, from = 0;
    while (begin < text.size()) {
        std::size_t end = std::min(text.size(), begin + kWindow + kPhoneMargin);
        while (continuation(end)) ++end;
        const bool last = end == text.size();
        const std::size_t limit = last ? end : end - kPhoneMargin;
        const std::string window = text.substr(begin, end - begin);
        PhoneNumberMatcher matcher(util, window, region, PhoneNumberMatcher::VALID, 100000);
        std::size_t cursor = 0, settled = limit;
        while (matcher.HasNext()) {
            PhoneNumberMatch match;
            if (!matcher.Next(&match)) break;
            std::size_t at = window.find(match.raw_string(), cursor);
            if (at == std::string::npos) continue;
            cursor = at + match.raw_string().size();
            if (begin + at >= limit) break;
            if (begin + at < from) continue;
            found.push_back({"PHONE_NUMBER", begin + at, begin + cursor, true});
            settled = std::max(settled, begin + cursor);
        }
        if (last) break;
        from = settled;
        begin = from;
        for (std::size_t step = 0; step < kContext && begin > 0 && text[begin - 1] != ' ' && text[begin - 1] != '\n'; ++step) --begin;
        if (begin > 0 && text[begin - 1] != ' ' && text[begin - 1] != '\n') begin = from;  // no blank near: no context
        while (continuation(begin)) --begin;
    }
}

class LibPhoneNumberFinder final : public PhoneFinder {
public:
    void find(const std::string& text, const std::string& region, std::vector<RecognizerResult>& found) const override {
        find_phone_numbers(text, region, found);
    }
};

}  // namespace
}  // namespace zanth_privacy

extern "C" const zanth_privacy::PhoneFinder& zt_phone_module() {
    static const zanth_privacy::LibPhoneNumberFinder finder;
    return finder;
}
