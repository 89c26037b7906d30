#pragma once
// TestCertificates: a certificate authority and a server certificate for 127.0.0.1 and
// localhost, made fresh when constructed (OpenSSL, RSA 2048, valid for a day) and written as PEM
// files into a temporary folder, for TLS test servers, with some a client must refuse. Two
// instances have unrelated authorities.
#include <string>

#include "common/temp_dir.hpp"

namespace zt_test {

class TestCertificates {
public:
    TestCertificates();

    std::string ca_file() const { return dir_.file("ca.pem"); }
    // A folder holding the authority under its subject hash ("<hash>.0"), as CAPATH expects.
    std::string ca_folder() const { return dir_.file("ca-folder"); }
    std::string server_certificate() const { return dir_.file("server.pem"); }
    std::string server_key() const { return dir_.file("server-key.pem"); }
    // Certificates of the same key that verification refuses: expired yesterday, naming another
    // host only (elsewhere.invalid), and signed by itself.
    std::string expired_certificate() const { return dir_.file("expired.pem"); }
    std::string other_host_certificate() const { return dir_.file("other-host.pem"); }
    std::string self_signed_certificate() const { return dir_.file("self-signed.pem"); }

private:
    TempDir dir_;
};

}  // namespace zt_test
