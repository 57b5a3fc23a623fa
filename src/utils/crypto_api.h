#pragma once

// OpenSSL's digest, cipher and random functions, opened at their first use (see
// utils/shared_library.h).

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "utils/shared_library.h"

#define KV_CRYPTO_FUNCTIONS(X)                                                                                   \
    X(RAND_bytes) X(EVP_EncodeBlock) X(EVP_DecodeBlock) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)              \
    X(EVP_CIPHER_CTX_ctrl) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) \
    X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(EVP_aes_256_gcm) X(SHA256) X(EVP_Digest) X(EVP_md5)             \
    X(EVP_sha256) X(HMAC) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)            \
    X(EVP_DigestFinal_ex) X(EVP_aes_128_cbc) X(EVP_aes_192_cbc) X(EVP_aes_256_cbc) X(EVP_aes_128_ecb)            \
    X(EVP_aes_192_ecb) X(EVP_aes_256_ecb) X(EVP_sha1)

namespace kv {

struct CryptoApi {
    KV_CRYPTO_FUNCTIONS(KV_LIBRARY_FUNCTION)
};

// Throws std::runtime_error ("cryptography unavailable: ...") when OpenSSL's library cannot be used.
const CryptoApi& crypto_api();

}  // namespace kv
