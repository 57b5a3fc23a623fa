#pragma once

#include <filesystem>

namespace kv::test {

// A self-signed certificate for "localhost" and 127.0.0.1, made at test time. The certificate
// file doubles as the CA bundle that clients trust.
struct TlsCert {
    std::filesystem::path cert;   // PEM certificate (also the CA bundle)
    std::filesystem::path key;    // PEM private key
};

// Writes a fresh key and certificate into `dir`.
TlsCert make_tls_cert(const std::filesystem::path& dir);

}  // namespace kv::test
