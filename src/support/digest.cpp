/*
 * Turns bytes into SHA-256 and MD5 digests, converts to and from Base64, and makes random UUIDs.
 * The one-shot hashes go through raw_digest, and the hexadecimal ones then through hex_of; Sha256
 * drives a libcrypto context part by part and shares only hex_of with them. A hash may throw
 * ImportError, since it reaches libcrypto through the table opened at first use; Base64 needs no
 * library. The lenient decoder filters its input and leaves every other check to the strict one.
 */
#include "support/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "support/crypto_library.hpp"
#include "support/errors.hpp"
#include "support/uuid_library.hpp"

namespace zanth_tessel::digest {
namespace {

// The buffer fits the largest digest and `size` receives the real length, 32 for SHA-256 and 16
// for MD5. The bytes may include zeros, so the string is built with that length.
std::string raw_digest(const EVP_MD* md, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (support::crypto_library().digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1)
        throw RuntimeError("digest computation failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Unsigned, because a negative char would index before kHex. 0xAF gives "a", then "f".
    for (unsigned char byte : bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xF]);
    }
    return text;
}

std::string hex_digest(const EVP_MD* md, std::string_view data) { return hex_of(raw_digest(md, data)); }

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, -1 for anything else. "=" is -1 too, so a decoder must deal with
// padding before it asks here.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string sha256_hex(std::string_view data) { return hex_digest(support::crypto_library().sha256(), data); }
std::string sha256(std::string_view data) { return raw_digest(support::crypto_library().sha256(), data); }

void Sha256::Free::operator()(void* context) const {
    support::crypto_library().ctx_free(static_cast<EVP_MD_CTX*>(context));
}

Sha256::Sha256() {
    const auto& api = support::crypto_library();
    context_.reset(api.ctx_new());
    // When the initialisation fails, context_ is already a complete member, so the throw still
    // frees the context.
    if (!context_ || api.init(static_cast<EVP_MD_CTX*>(context_.get()), api.sha256(), nullptr) != 1)
        throw RuntimeError("digest computation failed");
}

void Sha256::update(std::string_view data) {
    if (!context_ || support::crypto_library().update(static_cast<EVP_MD_CTX*>(context_.get()), data.data(), data.size()) != 1)
        throw RuntimeError("digest computation failed");
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (!context_ || support::crypto_library().final(static_cast<EVP_MD_CTX*>(context_.get()), out.data(), &size) != 1)
        throw RuntimeError("digest computation failed");
    // Without its context the object refuses further use: a later update() or hex() finds null and
    // throws.
    context_.reset();
    return hex_of(std::string_view(reinterpret_cast<const char*>(out.data()), size));
}

std::string md5_hex(std::string_view data) { return hex_digest(support::crypto_library().md5(), data); }

std::string base64_encode(std::string_view data) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes become 24 bits, read as four sextets from the top: "Man" is 0x4D616E, the
        // sextets 19, 22, 5 and 46, and so "TWFu".
        std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t left = data.size() - i;
    if (left == 1) {
        // Eight bits need two characters, the second filled up with four zero bits: "M" gives
        // "TQ==".
        std::uint32_t v = byte(i) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (left == 2) {
        std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    // Strict, as Python's b64decode(validate=True): only the alphabet (no blanks or line
    // breaks), whole quads, padding only at the end.
    if (text.size() % 4 != 0) throw ValueError("Invalid base64 input: length is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only in the last quad, as one or two trailing "=". In any other place "="
        // reaches sextet() and is refused, as in "TW=u".
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            // Padded places count as zero bits, so v holds 24 bits for every quad and the shifts
            // below fit all cases. With "TQ==" only the top byte is written.
            int s = k >= 4 - pad ? 0 : sextet(c);
            if (s < 0) throw ValueError("Invalid base64 input: unexpected character");
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

std::string base64_decode_skipping(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    // "=" is kept wherever it stands, so misplaced padding still fails in base64_decode instead of
    // vanishing here.
    for (char c : text)
        if (c == '=' || sextet(c) >= 0) kept.push_back(c);
    return base64_decode(kept);
}

std::string uuid4() {
    uuid_t id;
    support::uuid_library().generate_random(id);
    // 36 characters of text and the terminating null.
    char text[37];
    support::uuid_library().unparse_lower(id, text);
    return std::string(text);
}

}  // namespace zanth_tessel::digest
