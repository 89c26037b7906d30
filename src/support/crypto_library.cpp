/*
 * Fills one process-wide table of libcrypto's digest functions, each member bound to its symbol by
 * name.
 */
#include "support/crypto_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::support {
namespace {

void bind_crypto(const SharedLibrary& object, CryptoLibrary& api) {
    object.bind(api.digest, "EVP_Digest");
    object.bind(api.sha256, "EVP_sha256");
    object.bind(api.md5, "EVP_md5");
    object.bind(api.ctx_new, "EVP_MD_CTX_new");
    object.bind(api.ctx_free, "EVP_MD_CTX_free");
    object.bind(api.init, "EVP_DigestInit_ex");
    object.bind(api.update, "EVP_DigestUpdate");
    object.bind(api.final, "EVP_DigestFinal_ex");
}

}  // namespace

const CryptoLibrary& crypto_library() {
    // A static whose initialiser throws stays uninitialised, so a failed load leaves no
    // half-filled table behind.
    static const CryptoLibrary api = function_table("libcrypto.so.3", bind_crypto);
    return api;
}

}  // namespace zanth_tessel::support
