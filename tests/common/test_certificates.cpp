/*
 * Builds a small public key infrastructure in memory with OpenSSL and writes it out as PEM files.
 * The constructor makes the authority first, because its certificate and key sign the good server
 * certificate and two of the refused ones. All four server certificates carry one server key, so a
 * test server can swap the certificate and keep the key file. Any OpenSSL or fopen failure that
 * check sees becomes a runtime_error, and the unique_ptr owners free what was made so far.
 */
#include "common/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace zt_test {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileDeleter {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
    Key key(EVP_RSA_gen(2048));
    check(key != nullptr, "EVP_RSA_gen");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context supplies the certificates that values such as "hash" are computed from: the
    // subject key identifier is derived from cert's public key, so the key must already be set.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// What a server certificate is valid for: its names and its time (seconds from now).
struct Validity {
    const char* names = "IP:127.0.0.1,DNS:localhost";
    // Starting an hour in the past keeps a slightly slow clock from seeing the certificate as not
    // yet valid.
    long from = -3600;
    long to = 86400;
};

// A certificate for `common_name` and `key`, signed by `issuer` (itself when null).
Cert make_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
                      bool authority, const Validity& validity = {}) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.to);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A self-signed certificate takes its own subject as issuer, so the subject name must be
    // filled in before this.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, validity.names);
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::unique_ptr<FILE, FileDeleter> open_for_writing(const std::string& path) {
    std::unique_ptr<FILE, FileDeleter> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "fopen");
    return file;
}

void write_certificate(const std::string& path, X509* cert) {
    auto file = open_for_writing(path);
    check(PEM_write_X509(file.get(), cert) == 1, "PEM_write_X509");
}

}  // namespace

TestCertificates::TestCertificates() {
    Key ca_key = make_key();
    Cert ca = make_certificate("zanth test authority", ca_key.get(), nullptr, nullptr, 1, true);
    Key server_key = make_key();
    Cert server = make_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 2, false);

    write_certificate(ca_file(), ca.get());
    write_certificate(server_certificate(), server.get());
    // The same key in certificates a client must refuse, each for its own reason.
    Validity expired;
    // The window runs from 48 to 24 hours ago, so only the dates are wrong: names and issuer match
    // the good certificate.
    expired.from = -2 * 86400;
    expired.to = -86400;
    write_certificate(expired_certificate(),
                      make_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 3, false, expired).get());
    Validity elsewhere;
    elsewhere.names = "DNS:elsewhere.invalid";
    write_certificate(other_host_certificate(),
                      make_certificate("elsewhere.invalid", server_key.get(), ca.get(), ca_key.get(), 4, false, elsewhere).get());
    // With no issuer or issuer key, make_certificate signs with the server key itself, so the
    // chain never reaches the authority.
    write_certificate(self_signed_certificate(),
                      make_certificate("127.0.0.1", server_key.get(), nullptr, nullptr, 5, false).get());
    {
        // The local server_key hides the method of that name, hence this->. The null cipher writes
        // the key without a passphrase.
        auto file = open_for_writing(this->server_key());
        check(PEM_write_PrivateKey(file.get(), server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "PEM_write_PrivateKey");
    }
    std::filesystem::create_directory(ca_folder());
    char hashed[32];
    // OpenSSL looks an authority up by eight hex digits of its subject hash plus a counter; ".0"
    // is the first certificate with that hash.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
    write_certificate(ca_folder() + "/" + hashed, ca.get());
}

}  // namespace zt_test
