// The tables of the libraries opened on first use; the file names come from the build (the
// libraries' SONAMEs).
#include "utils/archive_api.h"
#include "utils/crypto_api.h"
#include "utils/curl_api.h"

namespace kv {

const CurlApi& curl_api() {
    return library_table<CurlApi>(KV_SONAME_CURL, "HTTP client", [](SharedLibrary& library, CurlApi& table) {
        KV_CURL_FUNCTIONS(KV_BIND_LIBRARY_FUNCTION)
    });
}

const ArchiveApi& archive_api() {
    return library_table<ArchiveApi>(KV_SONAME_ARCHIVE, "archive reader",
                                     [](SharedLibrary& library, ArchiveApi& table) {
                                         KV_ARCHIVE_FUNCTIONS(KV_BIND_LIBRARY_FUNCTION)
                                     });
}

const CryptoApi& crypto_api() {
    return library_table<CryptoApi>(KV_SONAME_CRYPTO, "cryptography", [](SharedLibrary& library, CryptoApi& table) {
        KV_CRYPTO_FUNCTIONS(KV_BIND_LIBRARY_FUNCTION)
    });
}

}  // namespace kv
