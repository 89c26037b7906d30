#include "support/crypto_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::support {
namespace {

struct LoadedCrypto {
    SharedLibrary object{"libcrypto.so.3"};
    CryptoLibrary api{};

    LoadedCrypto() {
        object.bind(api.digest, "EVP_Digest");
        object.bind(api.sha256, "EVP_sha256");
        object.bind(api.md5, "EVP_md5");
    }
};

}  // namespace

const CryptoLibrary& crypto_library() {
    static const LoadedCrypto loaded;  // a throwing first call is retried by the next one
    return loaded.api;
}

}  // namespace zanth_tessel::support
