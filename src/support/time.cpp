/*
 * Formats a time point as local time through localtime_r and strftime, retrying with a larger
 * buffer until the text fits or a size limit is passed.
 */
#include "support/time.hpp"

#include <ctime>
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::time {

std::string local_now(std::string_view format) { return local_format(std::chrono::system_clock::now(), format); }

std::string local_format(std::chrono::system_clock::time_point tp, std::string_view format) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(tp);
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr) throw ValueError("time out of range for local time");
    // A trailing blank tells an empty result ("%p" in some locales) from a too small buffer.
    std::string pattern(format);
    pattern.push_back(' ');
    std::string out(64 + pattern.size() * 4, '\0');
    for (;;) {
        std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &parts);
        if (n > 0) {
            // Removes the blank added to the pattern; strftime's count already excludes the
            // terminating null.
            out.resize(n - 1);
            return out;
        }
        // Checked before doubling, so a failing format cannot loop forever.
        if (out.size() > 65536 + pattern.size() * 64) throw ValueError("strftime result too long");
        out.resize(out.size() * 2);
    }
}

}  // namespace zanth_tessel::time
