#include "support/math.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "support/errors.hpp"

namespace zanth_tessel::py {
namespace {

// Beyond these, round(x, ndigits) returns x itself or a signed zero (as Python's limits do).
constexpr int kMaxDigits = 323;
constexpr int kMinDigits = -308;

// Adds one unit at digit index `last` (0-based in `digits`, which holds only '0'..'9'),
// propagating carries; a carry out of the first digit prepends "1".
void increment(std::string& digits, std::size_t last) {
    for (std::size_t i = last + 1; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::int64_t round(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
    double r = std::round(x);  // half away from zero
    if (std::fabs(r - x) == 0.5) r = 2.0 * std::round(x / 2.0);  // a tie: the even neighbour
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw ValueError("rounded value does not fit a 64-bit integer");
    return static_cast<std::int64_t>(r);
}

double round(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > kMaxDigits) return x;
    if (ndigits < kMinDigits) return 0.0 * x;
    // The exact decimal value of x: every double has a finite expansion with at most 1074
    // fractional digits, so this rounding decision is made on the true value.
    char buffer[1500];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::fixed, 1074);
    std::string_view exact(buffer, static_cast<std::size_t>(written.ptr - buffer));
    std::size_t point = exact.find('.');
    std::string digits(exact.substr(0, point));
    digits += exact.substr(point + 1);
    auto integer_digits = static_cast<long>(point);
    // Keep the digits up to 10^-ndigits; `keep` may be zero or negative for large negative ndigits.
    long keep = integer_digits + ndigits;
    bool up = false;
    if (keep < 0) {
        digits = "0";  // |x| < a tenth of the rounding unit
    } else {
        auto cut = static_cast<std::size_t>(keep);
        char next = cut < digits.size() ? digits[cut] : '0';
        bool rest_nonzero = digits.find_first_not_of('0', cut + 1) != std::string::npos;
        bool last_odd = cut > 0 && (digits[cut - 1] - '0') % 2 == 1;
        up = next > '5' || (next == '5' && (rest_nonzero || last_odd));
        digits.resize(cut);
    }
    if (digits.empty()) digits = "0";
    long exponent = -ndigits;
    if (up) {
        if (keep <= 0) {
            digits = "1";
        } else {
            increment(digits, digits.size() - 1);
        }
    }
    std::string text = (std::signbit(x) ? "-" : "") + digits + "e" + std::to_string(exponent);
    double result = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
    if (parsed.ec == std::errc::result_out_of_range) throw ValueError("rounded value too large to represent");
    return result;
}

}  // namespace zanth_tessel::py
