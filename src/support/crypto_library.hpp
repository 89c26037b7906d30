#pragma once
// libcrypto's digest functions, opened at first use: only content hashes call them, and mapping
// and relocating libcrypto at start cost every program more than all of MuPDF's libraries.
#include <openssl/evp.h>

namespace zanth_tessel::support {

struct CryptoLibrary {
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_md5) md5;
    // A digest fed in parts, for texts too large to gather first.
    decltype(&::EVP_MD_CTX_new) ctx_new;
    decltype(&::EVP_MD_CTX_free) ctx_free;
    decltype(&::EVP_DigestInit_ex) init;
    decltype(&::EVP_DigestUpdate) update;
    decltype(&::EVP_DigestFinal_ex) final;
};

// libcrypto ("libcrypto.so.3"), loaded on the first call from any thread. Throws ImportError
// naming the library and the loader's message when it cannot be loaded (and again on every later
// call).
const CryptoLibrary& crypto_library();

}  // namespace zanth_tessel::support
