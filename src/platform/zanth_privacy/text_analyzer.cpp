/*
 * Finds personal data in two stages: a regular expression proposes a span, then a check on its
 * text confirms it, keeps it as pattern-only or refuses it. analyze() blanks invalid bytes without
 * moving offsets, runs the scans into one list and lets the phone module append to it. Overlaps
 * are then settled by rank and the survivors put back in text order. The checks lean on their
 * patterns for length and shape, so a pattern and its check must be changed together.
 */
#include "platform/zanth_privacy/text_analyzer.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "platform/zanth_privacy/phone_finder.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/module.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace zanth_privacy {

using zanth_tessel::Regex;

namespace {

std::string digits_of(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

// Doubles every second digit from the right, less 9 when above 9; "4111111111111111" sums to 8 +
// 14 + 8 = 30 and passes. An empty string sums to 0 and passes too, so the caller tests the length
// first.
bool luhn(const std::string& digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

bool card_issuer(const std::string& d) {
    auto prefix = [&](int n) { return std::stoi(d.substr(0, n)); };
    if (d[0] == '4') return true;                                        // Visa
    if (prefix(2) >= 51 && prefix(2) <= 55) return true;                 // Mastercard
    if (prefix(4) >= 2221 && prefix(4) <= 2720) return true;
    if (prefix(2) == 34 || prefix(2) == 37) return true;                 // American Express
    if (prefix(4) == 6011 || prefix(2) == 65) return true;               // Discover
    if (prefix(3) >= 644 && prefix(3) <= 649) return true;
    if (prefix(2) == 35 || prefix(2) == 36 || prefix(2) == 38) return true;  // JCB, Diners
    if (prefix(3) >= 300 && prefix(3) <= 305) return true;
    if (prefix(2) == 62) return true;                                    // UnionPay
    return false;
}

const std::map<std::string, int>& iban_lengths() {
    static const std::map<std::string, int> lengths = {
        {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
        {"BR", 29}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DK", 18}, {"DO", 28}, {"EE", 20},
        {"ES", 24}, {"FI", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
        {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30},
        {"KZ", 20}, {"LB", 28}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27}, {"MD", 24}, {"ME", 22},
        {"MK", 19}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NL", 18}, {"NO", 15}, {"PK", 24}, {"PL", 28}, {"PS", 29},
        {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"SA", 24}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27},
        {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VG", 24}, {"XK", 20}};
    return lengths;
}

bool iban_valid(std::string_view match) {
    std::string s;
    for (char c : match)
        if (c != ' ') s.push_back(zanth_tessel::text::ascii_upper(c));
    auto found = iban_lengths().find(s.substr(0, 2));
    if (found == iban_lengths().end() || static_cast<int>(s.size()) != found->second) return false;
    // The remainder is computed with the country code and check digits moved to the end. The
    // length test above keeps substr(4) in range.
    std::string moved = s.substr(4) + s.substr(0, 4);
    int rest = 0;
    for (char c : moved) {
        // Reducing at each character keeps rest below 97, so the int cannot overflow. A letter
        // counts as two digits, A = 10 to Z = 35, hence the factor 100: rest 5 and 'B' give 511 %
        // 97 = 26.
        if (c >= '0' && c <= '9') rest = (rest * 10 + (c - '0')) % 97;
        else if (c >= 'A' && c <= 'Z') rest = (rest * 100 + (c - 'A' + 10)) % 97;
        else return false;
    }
    return rest == 1;
}

// inet_pton does the range check the patterns leave out: an octet of 256 matches ipv4 but is
// refused here. Sixteen bytes hold either address family.
bool ip_valid(const std::string& s) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, s.c_str(), buffer) == 1 || inet_pton(AF_INET6, s.c_str(), buffer) == 1;
}

bool ssn_valid(const std::string& d) {
    int area = std::stoi(d.substr(0, 3)), group = std::stoi(d.substr(3, 2)), serial = std::stoi(d.substr(5, 4));
    return area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

// Reads the province from digits 1-2, the day from 7-8 and the month from 9-10. A day field of 55
// counts as 15, while 32 to 40 stay as they are and fail.
bool nik_valid(const std::string& d) {
    int province = std::stoi(d.substr(0, 2));
    static const int provinces[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 31, 32, 33, 34, 35, 36, 51, 52, 53,
                                    61, 62, 63, 64, 65, 71, 72, 73, 74, 75, 76, 81, 82, 91, 92, 93, 94, 95, 96};
    if (std::find(std::begin(provinces), std::end(provinces), province) == std::end(provinces)) return false;
    int day = std::stoi(d.substr(6, 2)), month = std::stoi(d.substr(8, 2));
    if (day > 40) day -= 40;  // women: day + 40
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// A Bitcoin address in Base58Check: version byte, 20-byte hash, and the first four bytes of the
// double SHA-256 of the two as checksum.
bool base58check_valid(std::string_view address) {
    static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<unsigned char> bytes;  // big-endian
    for (char c : address) {
        std::size_t digit = kAlphabet.find(c);
        if (digit == std::string_view::npos) return false;
        unsigned carry = static_cast<unsigned>(digit);
        // Multiplies the whole number by 58 and adds the new digit, lowest byte first. With bytes
        // {5} and digit 3, 5 * 58 + 3 = 293 leaves 0x25 and carries 1, which the next loop puts in
        // front.
        for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
            carry += 58u * *it;
            *it = static_cast<unsigned char>(carry & 0xFF);
            carry >>= 8;
        }
        for (; carry; carry >>= 8) bytes.insert(bytes.begin(), static_cast<unsigned char>(carry & 0xFF));
    }
    // A leading '1' is digit 0 and adds no byte above, so each one is put back here as a zero
    // byte; without this a valid address starting with '1' would fall short of 25 bytes.
    for (std::size_t i = 0; i < address.size() && address[i] == '1'; ++i) bytes.insert(bytes.begin(), 0);
    if (bytes.size() != 25) return false;
    std::string payload(bytes.begin(), bytes.begin() + 21);
    std::string check = zanth_tessel::digest::sha256(zanth_tessel::digest::sha256(payload));
    return std::equal(bytes.begin() + 21, bytes.end(), check.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

// A segwit address: "bc1" and data in the bech32 alphabet, one case throughout, whose checksum
// is that of bech32 or of bech32m.
bool bech32_valid(std::string_view address) {
    static constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
    const bool lower = address.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
    const bool upper = address.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    // Case is folded further down, so mixing must be caught here: "bc1" followed by capitals gets
    // through the pattern.
    if ((lower && upper) || address.size() > 90) return false;
    // Folds one 5-bit value into a 30-bit checksum: the top five bits are shifted out, and each
    // one that is set XORs in its generator constant.
    auto polymod_step = [](std::uint32_t chk, std::uint32_t value) {
        static constexpr std::uint32_t kGenerator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
        std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= kGenerator[i];
        return chk;
    };
    std::uint32_t chk = 1;
    const std::string_view hrp = "bc";
    // The prefix goes in as high bits, a zero, then low bits: "bc" is 0x62 0x63 and gives 3, 3, 0,
    // 2, 3. Lower case serves "BC1" too, since the data is also folded.
    for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint32_t>(c) >> 5);
    chk = polymod_step(chk, 0);
    for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint32_t>(c) & 31);
    for (char c : address.substr(3)) {
        std::size_t value = kCharset.find(zanth_tessel::text::ascii_lower(c));
        if (value == std::string_view::npos) return false;
        chk = polymod_step(chk, static_cast<std::uint32_t>(value));
    }
    return chk == 1 || chk == 0x2bc830a3;
}

// Invalid UTF-8 bytes as blanks, so offsets stay and libphonenumber accepts the text.
std::string valid_utf8(std::string_view text) {
    return zanth_tessel::text::replace_invalid_bytes(text, " ");
}

const PhoneFinder& phone_finder() {
    using Entry = const PhoneFinder& (*)();
    // The entry is looked up on the first call and kept; if the lookup throws, the next call tries
    // again. The cast is unchecked, so the module's function must keep exactly this signature.
    static const Entry entry = reinterpret_cast<Entry>(zanth_tessel::support::module_entry("phone"));
    return entry();
}

}  // namespace

// Where a pattern has look-arounds, they stop a match from starting or ending inside a longer run,
// so a card number is not cut out of a longer string of digits.
struct TextAnalyzer::Patterns {
    Regex email{R"((?<![\w.+-])[A-Za-z0-9._%+-]{1,64}@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.){1,8}[A-Za-z]{2,24}(?![\w-]))"};
    Regex card{R"((?<![\d-])\d(?:[ -]?\d){12,18}(?![\d-]))"};
    Regex iban{R"((?<![A-Za-z0-9])[A-Z]{2}\d{2}(?: ?[A-Z0-9]){11,30}(?![A-Za-z0-9]))"};
    Regex ipv4{R"((?<![\d.])(?:\d{1,3}\.){3}\d{1,3}(?![\d.]))"};
    Regex ipv6{R"((?<![\w:])(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?![\w:]))"};
    Regex url{R"((?:https?://|www\.)[^\s<>"'()\[\]{}]{1,2048})", Regex::IGNORECASE};
    Regex base58{R"((?<![A-Za-z0-9])[13][1-9A-HJ-NP-Za-km-z]{25,34}(?![A-Za-z0-9]))"};
    Regex bech32{R"((?<![A-Za-z0-9])(?:bc1|BC1)[02-9ac-hj-np-zAC-HJ-NP-Z]{11,87}(?![A-Za-z0-9]))"};
    // The back-reference asks for the same separator twice: "123-45-6789" and "123456789" match,
    // "123-45 6789" does not.
    Regex ssn{R"((?<![\d-])\d{3}([- ]?)\d{2}\1\d{4}(?![\d-]))"};
    Regex nik{R"((?<!\d)\d{16}(?!\d))"};
    // The second form takes 15 or 16 bare digits only after the word NPWP. The look-behind keeps
    // the word out of the match but not the separators, which analyze() strips.
    Regex npwp{R"((?<!\d)\d{2}\.\d{3}\.\d{3}\.\d-\d{3}\.\d{3}(?!\d)|(?<=NPWP)[\s:.]{0,3}\d{15,16}(?!\d))", Regex::IGNORECASE};
};

TextAnalyzer::TextAnalyzer() : patterns_(std::make_unique<Patterns>()) {}
TextAnalyzer::~TextAnalyzer() = default;

const std::vector<std::string>& TextAnalyzer::supported_entities() {
    static const std::vector<std::string> names = {"EMAIL_ADDRESS", "PHONE_NUMBER", "CREDIT_CARD", "IBAN_CODE", "IP_ADDRESS",
                                                   "URL", "CRYPTO", "US_SSN", "ID_NIK", "ID_NPWP"};
    return names;
}

std::vector<RecognizerResult> TextAnalyzer::analyze(std::string_view input, const std::string& language,
                                                    const std::optional<std::vector<std::string>>& entities) const {
    // Names are checked before any scan, so an unknown one throws whatever the text. An empty list
    // is valid and finds nothing, while no list at all means every type.
    if (entities)
        for (const auto& name : *entities)
            if (std::find(supported_entities().begin(), supported_entities().end(), name) == supported_entities().end())
                throw zanth_tessel::ValueError("Unknown PII entity type '" + name + "'");
    auto wanted = [&](const char* type) {
        return !entities || std::find(entities->begin(), entities->end(), type) != entities->end();
    };
    const std::string text = valid_utf8(input);
    std::vector<RecognizerResult> found;
    auto scan = [&](const Regex& regex, const char* type, auto check) {
        if (!wanted(type)) return;
        for (const auto& m : regex.finditer(text)) {
            std::string value = m.str();
            std::size_t start = m.start, end = m.end;
            if (std::string(type) == "ID_NPWP") {  // drop the separators after the word "NPWP"
                while (start < end && !(text[start] >= '0' && text[start] <= '9')) ++start;
                value = text.substr(start, end - start);
            }
            if (std::string(type) == "URL")  // a sentence's closing punctuation is no part of the URL
                while (end > start && std::string_view(".,;:!?").find(text[end - 1]) != std::string_view::npos) --end;
            value = text.substr(start, end - start);
            int verdict = check(value);  // 1 validated, 0 pattern only, -1 refused
            if (verdict >= 0) found.push_back({type, start, end, verdict == 1});
        }
    };
    const Patterns& p = *patterns_;
    scan(p.email, "EMAIL_ADDRESS", [](const std::string&) { return 1; });
    scan(p.card, "CREDIT_CARD", [](const std::string& v) {
        std::string d = digits_of(v);
        return d.size() >= 13 && d.size() <= 19 && luhn(d) && card_issuer(d) ? 1 : -1;
    });
    scan(p.iban, "IBAN_CODE", [](const std::string& v) { return iban_valid(v) ? 1 : -1; });
    scan(p.ipv4, "IP_ADDRESS", [](const std::string& v) { return ip_valid(v) ? 1 : -1; });
    // The pattern also matches a time such as "12:30:45"; only text with "::" or exactly seven
    // colons goes on to inet_pton.
    scan(p.ipv6, "IP_ADDRESS", [](const std::string& v) { return v.find("::") != std::string::npos || std::count(v.begin(), v.end(), ':') == 7 ? (ip_valid(v) ? 1 : -1) : -1; });
    scan(p.url, "URL", [](const std::string& v) {
        // The pattern takes nearly anything after the prefix, so this asks for a dotted host name
        // ending in letters; a bare "localhost" or a numeric host is refused as a URL.
        static const Regex host(R"(^(?:https?://)?(?:[^/@\s]*@)?([A-Za-z0-9-]{1,63}\.)+[A-Za-z]{2,24}(?::\d{1,5})?(?:[/?#]|$))",
                                Regex::IGNORECASE);
        return host.search(v) ? 0 : -1;
    });
    scan(p.base58, "CRYPTO", [](const std::string& v) { return base58check_valid(v) ? 1 : -1; });
    scan(p.bech32, "CRYPTO", [](const std::string& v) { return bech32_valid(v) ? 1 : -1; });
    if (language == "en")
        scan(p.ssn, "US_SSN", [](const std::string& v) { return ssn_valid(digits_of(v)) ? 0 : -1; });
    if (language == "id") {
        scan(p.nik, "ID_NIK", [](const std::string& v) { return nik_valid(v) ? 0 : -1; });
        scan(p.npwp, "ID_NPWP", [](const std::string&) { return 0; });
    }
    // The module gets the same cleaned text, so its offsets agree with those of the scans. When
    // the type is not wanted, the module is not even looked up.
    if (wanted("PHONE_NUMBER"))
        phone_finder().find(text, language == "en" ? "US" : language == "id" ? "ID" : "ZZ", found);
    // Overlaps: a validated finding wins, then the longer, then the earlier.
    std::sort(found.begin(), found.end(), [](const RecognizerResult& a, const RecognizerResult& b) {
        // Sixteen digits that pass both as a card and as an ID_NIK become CREDIT_CARD, because
        // ID_NIK is never validated.
        if (a.validated != b.validated) return a.validated;
        if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
        return a.start < b.start;
    });
    std::vector<RecognizerResult> kept;
    std::map<std::size_t, std::size_t> taken;  // start -> end of the kept findings, disjoint
    for (auto& candidate : found) {
        // Kept spans are disjoint, so only the nearest on each side needs a look. With 10-20 kept,
        // 15-25 is dropped because 20 > 15, while 20-25 stays: ends are exclusive.
        auto next = taken.lower_bound(candidate.start);
        if (next != taken.end() && next->first < candidate.end) continue;
        if (next != taken.begin() && std::prev(next)->second > candidate.start) continue;
        taken.emplace(candidate.start, candidate.end);
        kept.push_back(std::move(candidate));
    }
    // The list is in rank order until here; TextAnonymizer::anonymize() relies on text order, as
    // it walks the findings with one cursor.
    std::sort(kept.begin(), kept.end(), [](const RecognizerResult& a, const RecognizerResult& b) { return a.start < b.start; });
    return kept;
}

}  // namespace zanth_privacy
