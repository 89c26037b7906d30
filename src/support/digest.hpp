#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace zanth_tessel::digest {

// Lower-case hexadecimal digests of the bytes of `data`.
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
// The 32 raw bytes of the SHA-256 digest.
std::string sha256(std::string_view data);
// Standard Base64 with padding.
std::string base64_encode(std::string_view data);
// Strict decoding; ValueError on bad input.
std::string base64_decode(std::string_view text);
// As Python's b64decode without validate: characters outside the alphabet and "=" (line breaks,
// blanks) are skipped first; what is left is decoded strictly (wrong padding is a ValueError).
std::string base64_decode_skipping(std::string_view text);
// SHA-256 over a text given in parts: sha256_hex of their concatenation, without gathering it.
class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    // The lower-case hexadecimal digest; the object is spent afterwards.
    std::string hex();

private:
    struct Free {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, Free> context_;
};
// A random version-4 UUID, lower case with hyphens.
std::string uuid4();

}  // namespace zanth_tessel::digest
